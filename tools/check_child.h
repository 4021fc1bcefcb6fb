// The child's side of `qxadb check`: it loads the plugin as a host does,
// runs one case or the probe, and reports on kReportFd.
#pragma once

#include "check.h"
#include "check_cases.h"

namespace qxadb::cli {

// The exit status of a child in which the plugin did not load.
constexpr int kChildNotLoaded = 98;

// The probe's name, which no case has: the child loads the plugin and
// reports which pairs it exports and whether it runs isolated, so that
// the check itself never runs the plugin's code. "loaded NARROW WIDE
// ISOLATED" (each 0 or 1), or "not loaded REASON".
constexpr const char *kProbe = "-probe";
int runProbe(const CheckOptions &o);

// One send and its free (for a CLI plugin: then the rights query and the
// destroy call): "answered LENGTH" or "none", then " rights N" for a CLI
// plugin; then, when a call failed in the framework rather than in the
// plugin's answer, a tab and kFailedInFramework REASON (a reason is one
// line, its tabs escaped).
int runCase(const CheckOptions &o, const PlannedCase &c);
constexpr const char *kFailedInFramework = "failed ";

}  // namespace qxadb::cli
