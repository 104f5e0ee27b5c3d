#pragma once
// What a front end built on the toolkit says about itself in a report to support.

#include "update/UpdateReport.h"

// The program's name and version, the toolkit's version and port, and the system's description.
ReportEnvironment DescribeRuntime(const char* program);
