// device_fail: the device's word on standard error when something went
// wrong, each message headed "quorvane-device: " and ended with a line
// end. Complain tells of a failure the mode goes on from or returns with;
// DeviceFail ends the run with a message of the device's own. The other
// stops are common's fail-stops: a refused command line ends in the usage,
// and a --line port that cannot be set up ends in serial's words. So every
// stop of the device is one search for "Fail". The exit handlers run, so a
// line still open gets its settings back (serial). With --json, a
// DeviceFail writes the failure's JSON document too (json_out).
#pragma once

// The head of every message of the device on standard error. A macro, so
// that a message a signal handler writes can be one literal with it.
#define DEVICE_PREFIX "quorvane-device: "

// Complain: the device's message on standard error; returns the status 1.
[[gnu::format(printf, 1, 2)]] int Complain(const char *format, ...);
// DeviceFail: the device's message on standard error, then the end of
// the run with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void DeviceFail(const char *format, ...);
// DeviceFailOn: the same for a failure about file, which the JSON
// document names.
[[noreturn, gnu::format(printf, 2, 3)]] void DeviceFailOn(const char *file, const char *format,
                                                          ...);
