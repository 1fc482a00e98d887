// Moving the tables between the data file and a PostgreSQL schema, for an
// operator who changes engines.
//   Import reads the file with the memory engine's loader, reports each
//   table it read or skipped as a start of the memory engine does, adds the
//   default rows of the tables left empty, then, in one transaction under
//   the schema's advisory lock (the write gate of running instances),
//   empties every table, sends the rows by binary COPY and sets the
//   modified flags.
//   Export reads every table in one REPEATABLE READ snapshot and writes
//   them with the memory engine's data file writer, replacing the file
//   atomically: its bytes are those a Flush of the same rows writes.
// Both create or check the schema first. Failures come back as a status
// whose message never shows the password. Not thread-safe.
#ifndef VELMARIN_PG_DATA_TRANSFER_H_
#define VELMARIN_PG_DATA_TRANSFER_H_

#include <string>

#include "base/status.h"
#include "model/data_model.h"
#include "pg/settings.h"

namespace pg {

[[nodiscard]] base::TStatus ImportDataFile(const model::TSQLModel& model, const TPgSettings& settings,
                                           const std::string& path);
[[nodiscard]] base::TStatus ExportDataFile(const model::TSQLModel& model, const TPgSettings& settings,
                                           const std::string& path);

}  // namespace pg

#endif  // VELMARIN_PG_DATA_TRANSFER_H_
