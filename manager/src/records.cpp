/*
 * Walks the database by asking the supervisor for the summary of record 0, 1, 2 and on, handing
 * each to the visitor; the first failed, negative or short reply ends the walk.
 */
#include "records.h"

#include <cstring>

#include "manager/session.h"
#include "tasklib/request.h"

namespace manager {

void RecordsWalk(const std::function<void(int32_t record, const RecordSummary& summary)>& visit) {
  for (int32_t record = 0;; ++record) {
    Request request;
    request.command = SV_RECORD_SUMMARY;
    request.argument[0] = record;
    request.out_size = sizeof(RecordSummary);
    const Reply r = SupervisorAsk(request);
    if (r.status != REQ_OK || r.secondary < 0 || r.out.size() < sizeof(RecordSummary)) return;
    RecordSummary summary;
    std::memcpy(&summary, r.out.data(), sizeof summary);
    visit(record, summary);
  }
}

}  // namespace manager
