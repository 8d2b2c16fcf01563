// What a report rendered from a run's record shows, as values in the form the report parser
// reads them back (support/report_parser.h): every text as the report encodes it ("?" for a
// control character or a code unit above 0xFF), every number as written. A capture's summary
// row is made from these without rendering the report and parsing it back; and parsing the
// report rendered from the same record gives back exactly these.
#pragma once

#include "app/run_record.h"
#include "support/report_parser.h"

namespace quorvel::support {

Report ShownReport(const RunRecord& record);

}  // namespace quorvel::support
