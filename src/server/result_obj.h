// TResultObj: the result envelope of the service methods,
// {"result":"ok|error","erori":[...]}. Created and owned by one call.
#ifndef VELMARIN_SERVER_RESULT_OBJ_H_
#define VELMARIN_SERVER_RESULT_OBJ_H_

#include <string>
#include <vector>

namespace server {

struct TResultObj {
  std::string result;
  std::vector<std::string> erori;

  void AddError(std::string mesaj) { erori.push_back(std::move(mesaj)); }
  // The compact JSON form; each string ends at its first NUL character.
  std::string ToJson() const;
};

}  // namespace server

#endif  // VELMARIN_SERVER_RESULT_OBJ_H_
