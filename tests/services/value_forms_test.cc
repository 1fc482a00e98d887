// The human-readable JSON and XML forms of a value: both must read back as
// the same content, whatever bytes the texts hold.
#include "services/value_forms.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace services {
namespace {

using json::TValue;

TValue Sample(std::string text) {
  return TValue::Object({{"Count", TValue::Integer(-7)},
                         {"On", TValue::Bool(true)},
                         {"Nothing", TValue()},
                         {"Text", TValue::String(std::move(text))},
                         {"Empty", TValue::Object()},
                         {"List", TValue::Array({TValue::String("a"), TValue::Integer(2)})},
                         {"Nested", TValue::Object({{"Bytes", TValue::Integer(5)}})}});
}

TEST(ValueFormsTest, HumanReadableJsonReadsBackAsTheCompactForm) {
  const TValue value = Sample("tab\there \"quoted\" \xC3\xA9");
  const std::string text = HumanReadableJson(value);
  EXPECT_EQ(text.substr(0, 20), "{\r\n\t\"Count\": -7,\r\n\t\"");
  EXPECT_NE(text.find("\"Empty\": {},"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Nested\": {\r\n\t\t\"Bytes\": 5\r\n\t}\r\n}"), std::string::npos) << text;
  std::optional<TValue> back = json::ParseValue(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::ToJson(*back), json::ToJson(value));
}

struct TXmlCase {
  const char* fName;
  std::string fText;      // the member's text
  std::string fReadBack;  // what an XML reader must get back
};

TEST(ValueFormsTest, XmlAlwaysParsesAndKeepsWhatXmlCanCarry) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const TXmlCase cases[] = {
      {"markup", "<a href=\"x\">&amp;</a>", "<a href=\"x\">&amp;</a>"},
      {"line ends", "one\r\ntwo\tthree", "one\r\ntwo\tthree"},
      {"utf-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"control bytes",
       std::string("a\x01"
                   "b\x1F"
                   "c\0d",
                   7),
       "a" + kFffd + "b" + kFffd + "c" + kFffd + "d"},
      {"broken utf-8", "x\xFFy\xC3(z\xED\xA0\x80", "x" + kFffd + "y" + kFffd + "(z" + kFffd + kFffd + kFffd},
      {"truncated at end", "end\xE2\x82", "end" + kFffd + kFffd},
  };
  for (const TXmlCase& c : cases) {
    const std::string xml = XmlDocument("Stats", Sample(c.fText));
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "case.xml", nullptr, XML_PARSE_NONET), &xmlFreeDoc);
    ASSERT_NE(doc, nullptr) << c.fName << ": " << xml;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "Stats");
    std::string text_member;
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
      if (std::string_view(reinterpret_cast<const char*>(child->name)) != "Text") continue;
      std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(child), xmlFree);
      text_member = reinterpret_cast<const char*>(content.get());
    }
    EXPECT_EQ(text_member, c.fReadBack) << c.fName;
  }
  EXPECT_EQ(XmlDocument("Stats", Sample("x")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Stats><Count>-7</Count><On>true</On><Nothing></Nothing>"
            "<Text>x</Text><Empty></Empty><List><item>a</item><item>2</item></List>"
            "<Nested><Bytes>5</Bytes></Nested></Stats>");
}

TEST(ValueFormsTest, XmlNamesAreAlwaysValid) {
  const TValue value = TValue::Object({{"1st", TValue::Integer(1)}, {"a b<c", TValue::Integer(2)}, {"", TValue()}});
  EXPECT_EQ(XmlDocument("Stats", value),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Stats><_1st>1</_1st><a_b_c>2</a_b_c><_></_></Stats>");
}

}  // namespace
}  // namespace services
