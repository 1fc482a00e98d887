// TColumnSelection: which columns a row serialisation writes, the ID (as
// "RowID") when fWithID, then the listed fields in the order given. Shared
// by the stores, the SQL subset's plans and the reply writer.
#ifndef VELMARIN_MODEL_COLUMN_SELECTION_H_
#define VELMARIN_MODEL_COLUMN_SELECTION_H_

#include <vector>

namespace model {

struct TColumnSelection {
  bool fWithID = true;
  std::vector<int> fFields;
};

}  // namespace model

#endif  // VELMARIN_MODEL_COLUMN_SELECTION_H_
