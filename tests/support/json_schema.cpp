/*
 * Has a program's JSON output checked by an external validator, and tells from an argument list
 * whether a run was asked for such output.
 */
#include "json_schema.h"

#include "process.h"

std::string SchemaMismatch(const std::string &document)
{
    RunOptions plain;
    plain.input = document;
    plain.recordSleeps = false;
    plain.callSeam = false;
    // Debian's python and its jsonschema, not whatever python3 comes first on PATH
    RunResult checked = RunProgram("/usr/bin/python3", {VALIDATE_JSON_SCRIPT, QUORVANE_SCHEMA_DIR},
                                   plain);
    if (checked.status == 0)
        return "";
    return checked.out + checked.err + "in the document:\n" + document;
}

bool AskedForJson(const std::vector<std::string> &args)
{
    for (const std::string &arg : args) {
        // What follows -- is an operand, not an option: {"--", "--json"} gives false.
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
    }
    return false;
}
