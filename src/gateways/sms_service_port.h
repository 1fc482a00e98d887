// SMSServicePort: the SOAP SMS gateway's port, one method per operation,
// each a synchronous call through the invoker it is given. Parameters are
// listed in wire order; the text parameter `message_` goes on the wire as
// the element "message". Strings are UTF-8. Every operation returns its
// result or the failure's one message (see soap_answer.h and soap_client.h).
//
// The service itself uses sendSmsAuthKey and closeSession; the others are
// part of the port and callable alike. Not thread-safe: one port per call
// of a service method, used by one thread.
#ifndef VELMARIN_GATEWAYS_SMS_SERVICE_PORT_H_
#define VELMARIN_GATEWAYS_SMS_SERVICE_PORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "gateways/soap_invoker.h"
#include "gateways/soap_result.h"
#include "gateways/xsd_date_time.h"

namespace gateways {

class SMSServicePort {
 public:
  using TText = std::string_view;
  using TStringResult = TSoapResult<std::string>;

  // `invoker` must outlive the port.
  explicit SMSServicePort(TSoapInvoker& invoker) : fInvoker(invoker) {}

  TStringResult send(TText phone, TText message_, const TXSDateTime& date, TText sender, int32_t validity);
  TStringResult SendSms(TText username, TText password, TText source, TText destination, TText body, bool isUnicode,
                        const TXSDateTime& scheduleDate, TText callbackUrl);
  TStringResult sendSmsAuthKey(TText username, TText authKey, TText sender, TText recipient, TText message_,
                               const TXSDateTime& scheduleDate, int32_t validity, TText callbackUrl);
  TStringResult sendWapPush(TText phone, TText url, TText message_, const TXSDateTime& date, TText sender,
                            int32_t validity);
  TStringResult sendVCalendar(TText recipient, TText subject, TText location, TText description,
                              const TXSDateTime& startDatetime, const TXSDateTime& endDatetime,
                              const TXSDateTime& alarmDatetime, const TXSDateTime& sendDatetime, TText sender,
                              int32_t validity);
  TStringResult sendVCard(TText recipient, TText firstname, TText lastname, TText mobilephone, TText email,
                          TText organization, const TXSDateTime& sendDatetime, TText sender, int32_t validity);
  TStringResult sendSmsFlash(TText phone, TText message_, const TXSDateTime& date, TText sender, int32_t validity);
  TStringResult checkStatus(TText messageId);
  TStringResult openSession(TText username, TText password);
  // True when the result element reads "true" or "1".
  TSoapResult<bool> closeSession(TText sessid);
  TStringResult sendSession(TText sessid, TText phone, TText message_, const TXSDateTime& date, TText sender,
                            int32_t validity);
  TStringResult sendSessionWapPush(TText sessid, TText phone, TText url, TText message_, const TXSDateTime& date,
                                   TText sender, int32_t validity);
  TStringResult sendSessionVCalendar(TText sessid, TText recipient, TText subject, TText location, TText description,
                                     const TXSDateTime& startDatetime, const TXSDateTime& endDatetime,
                                     const TXSDateTime& alarmDatetime, const TXSDateTime& sendDatetime, TText sender,
                                     int32_t validity);
  TStringResult sendSessionVCard(TText sessid, TText recipient, TText firstname, TText lastname, TText mobilephone,
                                 TText email, TText organization, const TXSDateTime& sendDatetime, TText sender,
                                 int32_t validity);
  TStringResult sendSessionSmsFlash(TText sessid, TText phone, TText message_, const TXSDateTime& date, TText sender,
                                    int32_t validity);
  TStringResult showIp();

 private:
  TSoapInvoker& fInvoker;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SMS_SERVICE_PORT_H_
