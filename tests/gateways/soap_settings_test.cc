// VELMARIN_SOAP_URL and VELMARIN_SOAP_ALLOW_HTTP: what the start accepts and
// what stops it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gateways/settings.h"

namespace gateways {
namespace {

// Runs ReadGatewaySettings over a table of environments held in memory, so that no case depends on
// the variables of the process running the tests. SoapLookup is a plain function that receives
// just a name, so it finds the current map through this pointer, which the test sets before each
// call and clears at the end. Each case folds both outcomes into one string: the URL and the flag
// on success, the error message otherwise.
std::map<std::string, std::string>* gSoapEnvironment = nullptr;
// An absent name gives nullptr and a name set to "" gives a pointer to an empty string, as getenv
// does. The table relies on the difference: {} is accepted, an empty VELMARIN_SOAP_URL is refused.
// The pointer belongs to the map's string, so it holds only while that case's map lives.
const char* SoapLookup(const char* name) {
  auto it = gSoapEnvironment->find(name);
  return it == gSoapEnvironment->end() ? nullptr : it->second.c_str();
}

TEST(SoapSettingsTest, HttpsOnlyUnlessPlainHttpIsAllowed) {
  struct TCase {
    std::map<std::string, std::string> fEnvironment;
    std::string fResult;  // "<url>|<allow>" or the start's error message
  } cases[] = {
      {{}, "|0"},
      {{{"VELMARIN_SOAP_URL", "https://sms.example.ro/wsi/service.php"}}, "https://sms.example.ro/wsi/service.php|0"},
      {{{"VELMARIN_SOAP_URL", "HTTPS://[2001:db8::5]:8443/wsi/service.php?v=2"}},
       "HTTPS://[2001:db8::5]:8443/wsi/service.php?v=2|0"},
      {{{"VELMARIN_SOAP_URL", "http://127.0.0.1:8080/wsi/service.php"}, {"VELMARIN_SOAP_ALLOW_HTTP", "1"}},
       "http://127.0.0.1:8080/wsi/service.php|1"},
      {{{"VELMARIN_SOAP_URL", "https://sms.example.ro/wsi/service.php"}, {"VELMARIN_SOAP_ALLOW_HTTP", "0"}},
       "https://sms.example.ro/wsi/service.php|0"},
      {{{"VELMARIN_SOAP_URL", "http://127.0.0.1:8080/wsi/service.php"}},
       "VELMARIN_SOAP_URL=\"http://127.0.0.1:8080/wsi/service.php\": plain http is refused (callers' keys travel in "
       "it); give an https URL, or set VELMARIN_SOAP_ALLOW_HTTP=1 for a gateway on the same host"},
      {{{"VELMARIN_SOAP_URL", "http://127.0.0.1/x"}, {"VELMARIN_SOAP_ALLOW_HTTP", "yes"}},
       "VELMARIN_SOAP_ALLOW_HTTP=\"yes\": not 0 or 1"},
      {{{"VELMARIN_SOAP_URL", "ftp://sms.example.ro/x"}},
       "VELMARIN_SOAP_URL=\"ftp://sms.example.ro/x\": not an https URL"},
      {{{"VELMARIN_SOAP_URL", "sms.example.ro/wsi/service.php"}},
       "VELMARIN_SOAP_URL=\"sms.example.ro/wsi/service.php\": not an https URL"},
      {{{"VELMARIN_SOAP_URL", ""}}, "VELMARIN_SOAP_URL=\"\": an empty URL"},
      {{{"VELMARIN_SOAP_URL", "https://u:p@sms.example.ro/x"}},
       "VELMARIN_SOAP_URL=\"https://u:p@sms.example.ro/x\": user info is not allowed"},
      {{{"VELMARIN_SOAP_URL", "https://sms.example.ro/x#y"}},
       "VELMARIN_SOAP_URL=\"https://sms.example.ro/x#y\": a fragment is not allowed"},
      {{{"VELMARIN_SOAP_URL", "https://sms.example.ro/a b"}},
       "VELMARIN_SOAP_URL=\"https://sms.example.ro/a b\": white space or a control character in the URL"},
      {{{"VELMARIN_SOAP_URL", "https:///wsi"}}, "VELMARIN_SOAP_URL=\"https:///wsi\": its host: an empty host name"},
      {{{"VELMARIN_SOAP_URL", "https://sms.example.ro:99999/"}},
       "VELMARIN_SOAP_URL=\"https://sms.example.ro:99999/\": its host: not a port number (1..65535) after the host"},
  };
  for (TCase& test : cases) {
    gSoapEnvironment = &test.fEnvironment;
    // Fresh for each case, so that a URL or flag read by one cannot show up in the next.
    TGatewaySettings settings;
    const base::TStatus status = ReadGatewaySettings(settings, &SoapLookup);
    // The + binds tighter than ?:, so the whole sum is the success branch: an empty environment
    // gives "|0".
    EXPECT_EQ(status.IsOk() ? settings.fSoapUrl + "|" + (settings.fSoapAllowPlainHttp ? "1" : "0") : status.Message(),
              test.fResult);
  }
  gSoapEnvironment = nullptr;
}

}  // namespace
}  // namespace gateways
