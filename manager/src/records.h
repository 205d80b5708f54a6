// The library's database records, walked through the supervisor's record summaries.
#pragma once
#include <functional>

#include "tasklib/record_summary.h"

namespace manager {

// Calls visit with every record's summary, in record order, until the supervisor reports the
// end of the database.
void RecordsWalk(const std::function<void(int32_t record, const RecordSummary& summary)>& visit);

}  // namespace manager
