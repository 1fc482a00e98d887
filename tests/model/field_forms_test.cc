// The JSON forms of the fields: what a posted value becomes and how it is
// written back, for every kind, through a real store.
#include <gtest/gtest.h>

#include "model/data_model.h"
#include "model/model_errors.h"
#include "model/record_class.h"
#include "support/model_fixtures.h"

namespace {

TEST(FieldForms, TableNamesFollowThePrefixRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"TSQLRecordPeople", "People"},
      {"tsqlrecordX1", "X1"},
      {"TSQLRecord", "Record"},
      {"TSQLQXV", "QXV"},
      {"TSQLA", "A"},
      {"TSQL", "SQL"},
      {"TPerson", "Person"},
      {"Person", "Person"},
  };
  for (const auto& [class_name, table] : cases) {
    EXPECT_EQ(model::TableNameFromClassName(class_name), table) << class_name;
  }
}

// Table order is part of the contract here, because tables are addressed by number: AuthGroup 0,
// User 1, QXVKind 2, QXV 3, QXVServer 4. Inserting a table shifts the literal indexes used further
// down.
TEST(FieldForms, TheModelInOrder) {
  auto model = model::DataModel("root");
  EXPECT_EQ(model->Root(), "root");
  std::string layout;
  for (int table = 0; table < model->TableCount(); ++table) {
    const model::TSQLRecordClass& record_class = model->Table(table);
    layout += record_class.ClassName() + " " + record_class.TableName() + ":";
    for (const model::TSQLFieldInfo& field : record_class.Fields()) {
      // A star marks a unique field and an arrow names the table a reference points to, so one
      // string comparison covers names, order, uniqueness and references.
      layout += " " + field.fName + (field.fUnique ? "*" : "");
      if (!field.fReferenceTable.empty()) layout += "->" + field.fReferenceTable;
    }
    layout += "\n";
  }
  EXPECT_EQ(layout,
            "TSQLAuthGroup AuthGroup: Ident* SessionTimeout AccessRights\n"
            "TSQLUser User: LogonName* DisplayName PasswordHashHexa GroupRights->AuthGroup Data MetaData\n"
            "TSQLQXVKind QXVKind: Modified Created MetaData Name*\n"
            "TSQLQXV QXV: Modified Created MetaData Ident Kind->QXVKind Parent->QXV\n"
            "TSQLQXVServer QXVServer: Modified Created MetaData FileName QXV->QXV\n");
  EXPECT_EQ(model->TableIndex("qxv"), 3);
  EXPECT_TRUE(model->Table(1).InheritsFrom("TSQLAuthUser"));
  // QXV is referenced by its own Parent and by the QXV field of QXVServer, listed in table order.
  // The size is asserted first because a shorter list would be read past its end.
  const auto refs = model->ReferencesTo(3);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(model->Table(refs[0].fTable).Field(refs[0].fField).fName, "Parent");
  EXPECT_EQ(model->Table(refs[1].fTable).Field(refs[1].fField).fName, "QXV");
}

TEST(FieldForms, ForbiddenFieldNamesFailTheDescription) {
  for (const char* name : {"ID", "rowid", "From", "WHERE", "group", "In", "as"}) {
    model::TSQLFieldInfo field;
    field.fName = name;
    EXPECT_THROW(model::TSQLRecordClass("TSQLBad", {"TSQLRecord"}, {field}), model::EModelException) << name;
  }
  // The names F0 to F64 are distinct and none is a refused word, which leaves the count of 65 as
  // the reason for the throw.
  std::vector<model::TSQLFieldInfo> many(65);
  for (size_t i = 0; i < many.size(); ++i) many[i].fName = "F" + std::to_string(i);
  EXPECT_THROW(model::TSQLRecordClass("TSQLBig", {"TSQLRecord"}, many), model::EModelException);
}

TEST(FieldForms, InputRulesAndWrittenForms) {
  struct TCase {
    const char* fTable;
    const char* fPosted;
    const char* fStored;  // EngineRetrieve of the new row
  };
  const TCase cases[] = {
      // Variants: a string holding JSON becomes that JSON; other strings stay.
      {"QXVKind", R"({"Name":"a","MetaData":"{\"k\":[1,\"x\"]}"})",
       R"({"RowID":3,"Modified":0,"Created":0,"MetaData":{"k":[1,"x"]},"Name":"a"})"},
      {"QXVKind", R"({"Name":"b","MetaData":"  [1,2]"})",
       R"({"RowID":3,"Modified":0,"Created":0,"MetaData":[1,2],"Name":"b"})"},
      {"QXVKind", R"({"Name":"c","MetaData":"{not json"})",
       R"({"RowID":3,"Modified":0,"Created":0,"MetaData":"{not json","Name":"c"})"},
      {"QXVKind", R"({"Name":"d","MetaData":""})",
       R"({"RowID":3,"Modified":0,"Created":0,"MetaData":null,"Name":"d"})"},
      {"QXVKind", R"({"Name":"e","MetaData":{"o":true},"Extra":1})",
       R"({"RowID":3,"Modified":0,"Created":0,"MetaData":{"o":true},"Name":"e"})"},
      {"QXVKind", R"({"name":"f","metadata":12.50})",
       R"({"RowID":3,"Modified":0,"Created":0,"MetaData":12.50,"Name":"f"})"},
      // Integers: leading digits of any other value; 32-bit and references narrowed.
      {"AuthGroup", R"({"Ident":"g","SessionTimeout":"42abc","AccessRights":7})",
       R"({"RowID":1,"Ident":"g","SessionTimeout":42,"AccessRights":"7"})"},
      {"AuthGroup", R"({"Ident":"h","SessionTimeout":4294967297})",
       R"({"RowID":1,"Ident":"h","SessionTimeout":1,"AccessRights":""})"},
      {"AuthGroup", R"({"Ident":"i","SessionTimeout":-12.9,"AccessRights":null})",
       R"({"RowID":1,"Ident":"i","SessionTimeout":-12,"AccessRights":""})"},
      {"QXV", R"({"Kind":-1,"Parent":"x","Modified":135000000000})",
       R"({"RowID":1,"Modified":135000000000,"Created":0,"MetaData":null,"Ident":"","Kind":4294967295,"Parent":0})"},
      // Text escaping on the way out.
      {"QXV", "{\"Ident\":\"q\\\"b\\\\s/\\u0001\\t\xC3\xA9\"}",
       "{\"RowID\":1,\"Modified\":0,\"Created\":0,\"MetaData\":null,\"Ident\":\"q\\\"b\\\\s/\\u0001\\t\xC3\xA9\","
       "\"Kind\":0,\"Parent\":0}"},
      // The column form of a posted body.
      {"QXV", R"({"fieldCount":2,"values":["Ident","Kind","z",3],"rowCount":1})",
       R"({"RowID":1,"Modified":0,"Created":0,"MetaData":null,"Ident":"z","Kind":3,"Parent":0})"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fPosted);
    auto server = model_test::MakeServer("");
    store::TRestStorageInMemory& store = *server->StorageByName(test.fTable);
    int64_t id = store.EngineAdd(test.fPosted);
    ASSERT_GT(id, 0);
    EXPECT_EQ(store.EngineRetrieve(id), test.fStored);
  }
}

TEST(FieldForms, BlobForms) {
  struct TCase {
    const char* fPosted;
    std::string fBytes;
    const char* fWritten;  // the Data member in the data file
  };
  const TCase cases[] = {
      {"X'48690A'", "Hi\n", "\"\xEF\xBF\xB0SGkK\""},
      {"x'ff'", "\xFF", "\"\xEF\xBF\xB0/w==\""},
      {"X'4'", "X'4'", "\"\xEF\xBF\xB0WCc0Jw==\""},  // odd digit count: plain text
      {"\xEF\xBF\xB0SGk=", "Hi", "\"\xEF\xBF\xB0SGk=\""},
      {"\xEF\xBF\xB0not base64!", "\xEF\xBF\xB0not base64!",
       "\"\xEF\xBF\xB0"
       "77+wbm90IGJhc2U2NCE=\""},
      {"plain", "plain",
       "\"\xEF\xBF\xB0"
       "cGxhaW4=\""},
      {"", "", "null"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fPosted);
    auto server = model_test::MakeServer("");
    store::TRestStorageInMemory& users = *server->StorageByName("User");
    std::string body = "{\"LogonName\":\"u\",\"Data\":\"" + std::string(test.fPosted) + "\"}";
    ASSERT_EQ(users.EngineAdd(body), 1);
    EXPECT_EQ(users.EngineRetrieveBlob(1, "Data"), test.fBytes);
    std::string row;
    model::TColumnSelection data{false, {users.RecordClass().FieldIndex("Data")}};
    {
      store::TTableLock lock(users.Mutex());
      users.Rows().AppendRowJson(row, 0, data);
    }
    EXPECT_EQ(row, "{\"Data\":" + std::string(test.fWritten) + "}");
  }
}

}  // namespace
