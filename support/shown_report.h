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

// What a capture shows of the same record, for the rows and explanations made from the capture
// itself: the report's values, but the drivers' texts (the OpenGL strings, the Vulkan device
// names) in the encoding the capture keeps them in, as its computer name is. Where a text's
// bytes are UTF-8, its characters with a control character as "?"; where they are not, as the
// report shows them.
Report CapturedReport(const RunRecord& record);

}  // namespace quorvel::support
