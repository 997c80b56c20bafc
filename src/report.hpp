#pragma once

// The figures of an X or Z day report.
namespace tovarn::report {

// Kept whole by the till and handed on unchanged: the till itself reads
// no field of it. The figures come with the day reports.
struct XReportData {};

}  // namespace tovarn::report
