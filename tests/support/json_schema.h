// The schemas of the programs' JSON documents (schema/*.json), held to
// by a real validator: Debian's python3-jsonschema. Every run of a
// program with --json that a test finishes (Process::Finish) has its
// standard output checked here, so a document that breaks its schema
// fails the test that made it, whatever that test looks at.
#pragma once

#include <string>
#include <vector>

// SchemaMismatch: what in document (a program's whole standard output)
// does not match the schema its "format" names, one line each, or why it
// could not be checked; "" when it matches.
std::string SchemaMismatch(const std::string &document);
// AskedForJson: args hold --json among the options (before any --).
bool AskedForJson(const std::vector<std::string> &args);
