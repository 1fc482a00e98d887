#include "gateways/sms_service_port.h"

namespace gateways {
namespace {

// The four short names below keep the parameter lists readable as tables. They also fix the XML
// type by the helper chosen, so a number passed through S would not go out by way of SoapInt.
TSoapParam S(std::string_view name, std::string_view value) { return SoapString(name, value); }
TSoapParam I(std::string_view name, int32_t value) { return SoapInt(name, value); }
TSoapParam B(std::string_view name, bool value) { return SoapBoolean(name, value); }
TSoapParam D(std::string_view name, const TXSDateTime& value) { return SoapDateTime(name, value); }

}  // namespace

// The trailing underscore of message_ exists in C++ alone; the element stays "message". The
// recipient comes first here and the sender near the end, unlike in SendSms and sendSmsAuthKey.
SMSServicePort::TStringResult SMSServicePort::send(TText phone, TText message_, const TXSDateTime& date, TText sender,
                                                   int32_t validity) {
  return fInvoker.Invoke("send", {S("phone", phone), S("message", message_), D("date", date), S("sender", sender),
                                  I("validity", validity)});
}

// Operation names are passed exactly as spelled, and this one starts with a capital S. It has its
// own vocabulary as well: source, destination and body where send has sender, phone and message.
// It carries the credentials in the call and has no validity.
SMSServicePort::TStringResult SMSServicePort::SendSms(TText username, TText password, TText source, TText destination,
                                                      TText body, bool isUnicode, const TXSDateTime& scheduleDate,
                                                      TText callbackUrl) {
  return fInvoker.Invoke("SendSms", {S("username", username), S("password", password), S("source", source),
                                     S("destination", destination), S("body", body), B("isUnicode", isUnicode),
                                     D("scheduleDate", scheduleDate), S("callbackUrl", callbackUrl)});
}

SMSServicePort::TStringResult SMSServicePort::sendSmsAuthKey(TText username, TText authKey, TText sender,
                                                             TText recipient, TText message_,
                                                             const TXSDateTime& scheduleDate, int32_t validity,
                                                             TText callbackUrl) {
  return fInvoker.Invoke(
      "sendSmsAuthKey", {S("username", username), S("authKey", authKey), S("sender", sender), S("recipient", recipient),
                         S("message", message_), D("scheduleDate", scheduleDate), I("validity", validity),
                         S("callbackUrl", callbackUrl)});
}

// The parameters of send with the url placed between phone and message. Phone, url and message
// have the same C++ type, so their order is the caller's to get right.
SMSServicePort::TStringResult SMSServicePort::sendWapPush(TText phone, TText url, TText message_,
                                                          const TXSDateTime& date, TText sender, int32_t validity) {
  return fInvoker.Invoke("sendWapPush", {S("phone", phone), S("url", url), S("message", message_), D("date", date),
                                         S("sender", sender), I("validity", validity)});
}

SMSServicePort::TStringResult SMSServicePort::sendVCalendar(TText recipient, TText subject, TText location,
                                                            TText description, const TXSDateTime& startDatetime,
                                                            const TXSDateTime& endDatetime,
                                                            const TXSDateTime& alarmDatetime,
                                                            const TXSDateTime& sendDatetime, TText sender,
                                                            int32_t validity) {
  return fInvoker.Invoke(
      "sendVCalendar",
      {S("recipient", recipient), S("subject", subject), S("location", location), S("description", description),
       D("startDatetime", startDatetime), D("endDatetime", endDatetime), D("alarmDatetime", alarmDatetime),
       D("sendDatetime", sendDatetime), S("sender", sender), I("validity", validity)});
}

SMSServicePort::TStringResult SMSServicePort::sendVCard(TText recipient, TText firstname, TText lastname,
                                                        TText mobilephone, TText email, TText organization,
                                                        const TXSDateTime& sendDatetime, TText sender,
                                                        int32_t validity) {
  return fInvoker.Invoke("sendVCard",
                         {S("recipient", recipient), S("firstname", firstname), S("lastname", lastname),
                          S("mobilephone", mobilephone), S("email", email), S("organization", organization),
                          D("sendDatetime", sendDatetime), S("sender", sender), I("validity", validity)});
}

// Takes the same parameters as send, in the same order; the operation name is the whole
// difference.
SMSServicePort::TStringResult SMSServicePort::sendSmsFlash(TText phone, TText message_, const TXSDateTime& date,
                                                           TText sender, int32_t validity) {
  return fInvoker.Invoke("sendSmsFlash", {S("phone", phone), S("message", message_), D("date", date),
                                          S("sender", sender), I("validity", validity)});
}

// The gateway's status text comes back as it stands; it is not interpreted here.
SMSServicePort::TStringResult SMSServicePort::checkStatus(TText messageId) {
  return fInvoker.Invoke("checkStatus", {S("messageId", messageId)});
}

// The result text is returned and not stored, so the caller must keep whatever it needs for the
// later session calls.
SMSServicePort::TStringResult SMSServicePort::openSession(TText username, TText password) {
  return fInvoker.Invoke("openSession", {S("username", username), S("password", password)});
}

TSoapResult<bool> SMSServicePort::closeSession(TText sessid) {
  TStringResult result = fInvoker.Invoke("closeSession", {S("sessid", sessid)});
  // A failed call keeps its failure, carried over to the bool result type, so that it cannot be
  // mistaken for a gateway that answered false.
  if (!result.IsOk()) return result.As<bool>();
  // The two spellings of true in XML Schema. The comparison is exact, so "TRUE", "0" and an empty
  // text give a successful result holding false, not a failure. Callers therefore need to test
  // both IsOk and Value.
  return TSoapResult<bool>::Ok(result.Value() == "true" || result.Value() == "1");
}

// The session operations repeat their plain counterparts with sessid in front: this one is send
// plus sessid. A parameter added to one of a pair usually concerns the other too.
SMSServicePort::TStringResult SMSServicePort::sendSession(TText sessid, TText phone, TText message_,
                                                          const TXSDateTime& date, TText sender, int32_t validity) {
  return fInvoker.Invoke("sendSession", {S("sessid", sessid), S("phone", phone), S("message", message_),
                                         D("date", date), S("sender", sender), I("validity", validity)});
}

SMSServicePort::TStringResult SMSServicePort::sendSessionWapPush(TText sessid, TText phone, TText url, TText message_,
                                                                 const TXSDateTime& date, TText sender,
                                                                 int32_t validity) {
  return fInvoker.Invoke("sendSessionWapPush",
                         {S("sessid", sessid), S("phone", phone), S("url", url), S("message", message_),
                          D("date", date), S("sender", sender), I("validity", validity)});
}

// Follows sendVCalendar after the sessid, with the same four adjacent dates in the same order. The
// five texts in front of them, sessid included, are interchangeable to the compiler as well.
SMSServicePort::TStringResult SMSServicePort::sendSessionVCalendar(
    TText sessid, TText recipient, TText subject, TText location, TText description, const TXSDateTime& startDatetime,
    const TXSDateTime& endDatetime, const TXSDateTime& alarmDatetime, const TXSDateTime& sendDatetime, TText sender,
    int32_t validity) {
  return fInvoker.Invoke("sendSessionVCalendar",
                         {S("sessid", sessid), S("recipient", recipient), S("subject", subject),
                          S("location", location), S("description", description), D("startDatetime", startDatetime),
                          D("endDatetime", endDatetime), D("alarmDatetime", alarmDatetime),
                          D("sendDatetime", sendDatetime), S("sender", sender), I("validity", validity)});
}

SMSServicePort::TStringResult SMSServicePort::sendSessionVCard(TText sessid, TText recipient, TText firstname,
                                                               TText lastname, TText mobilephone, TText email,
                                                               TText organization, const TXSDateTime& sendDatetime,
                                                               TText sender, int32_t validity) {
  return fInvoker.Invoke("sendSessionVCard", {S("sessid", sessid), S("recipient", recipient), S("firstname", firstname),
                                              S("lastname", lastname), S("mobilephone", mobilephone), S("email", email),
                                              S("organization", organization), D("sendDatetime", sendDatetime),
                                              S("sender", sender), I("validity", validity)});
}

// Follows sendSmsFlash after the sessid.
SMSServicePort::TStringResult SMSServicePort::sendSessionSmsFlash(TText sessid, TText phone, TText message_,
                                                                  const TXSDateTime& date, TText sender,
                                                                  int32_t validity) {
  return fInvoker.Invoke("sendSessionSmsFlash", {S("sessid", sessid), S("phone", phone), S("message", message_),
                                                 D("date", date), S("sender", sender), I("validity", validity)});
}

// The empty list is deliberate: the operation takes no parameters, and the invoker still receives
// its name.
SMSServicePort::TStringResult SMSServicePort::showIp() { return fInvoker.Invoke("showIp", {}); }

}  // namespace gateways
