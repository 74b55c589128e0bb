// ports: the serial ports of this machine, for a user looking for the one
// to name with -d: each port's device, its stable name under
// /dev/serial/by-id, its driver, and whether another program holds it.
#pragma once

// ListSerialPorts: one line on standard output for each serial port with
// hardware behind it, looking in dev (the /dev tree) and sysTty (the
// /sys/class/tty tree): its path, its link under dev/serial/by-id where
// there is one, "driver NAME" where sysfs names it, and "in use" when
// another program holds a lock on it; "No serial ports found." when none.
// Every name is shown as ShownPath shows it.
void ListSerialPorts(const char *dev, const char *sysTty);
// ListSerialPortsJson: the same ports as the JSON document of kind list
// (json_out, after Json_Ask), its "ports" a list of {"path", "by_id",
// "driver", "in_use"}: by_id and driver null where there is none, every
// name as JSON gives names.
void ListSerialPortsJson(const char *dev, const char *sysTty);
// AnswerList: when the only argument is --list, lists this machine's
// serial ports and ends with status 0; --list with --json, in either
// order, lists them as program's JSON document. Any other command line
// returns.
void AnswerList(int argc, char *argv[], const char *program);
