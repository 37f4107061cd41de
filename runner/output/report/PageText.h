// The text of the report page, built into the command (PageText.cpp.in):
// Page.html with its {{slots}}, Page.css, Page.js, Chart.js, and the
// Content-Security-Policy that lets exactly that style and those scripts run.
#ifndef BACKDROP_RUNNER_OUTPUT_REPORT_PAGE_TEXT_H
#define BACKDROP_RUNNER_OUTPUT_REPORT_PAGE_TEXT_H

namespace backdrop::runner::report {
extern const char *const kPageHtml;
extern const char *const kPageStyle;
extern const char *const kPageScript;
extern const char *const kChartJs;
extern const char *const kPagePolicy;
} // namespace backdrop::runner::report

#endif
