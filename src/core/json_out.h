// json_out: the programs' JSON documents (--json) on standard output,
// written as they go: a member is out as soon as it is given, so that a
// report of any length costs no more memory than the part under way.
// The only unit that includes nlohmann-json.
//
// Every document is one object that begins with its format,
// "<program>.<kind>/1", the number changed only when a member changes
// its meaning or goes away; schema/<kind>.json describes each. A failure
// with JSON asked is a document too: {"format": "<program>.error/1",
// "error": {"message", "file"}}; one that comes once a document is partly
// out ends that document with the same "error" member.
//
// Members are given in order: key names the member inside an object and
// is null for an element of an array.
#pragma once

#include <string>

// Json_Ask: this run answers in JSON; its formats begin with program.
void Json_Ask(const char *program);
// Json_Asked: Json_Ask was called.
bool Json_Asked();
// Json_Begin: the document of kind; nothing goes out before its first
// member (or its end), so a failure before then is an error document.
void Json_Begin(const char *kind);
// Json_End: the document is whole: its end and a line end go out.
void Json_End();

// Json_Object, Json_Array: a member that holds the members given after
// it, up to its Json_Close.
void Json_Object(const char *key);
void Json_Array(const char *key);
void Json_Close();
// Json_Number, Json_Flag, Json_Null: an integer, true or false, null.
void Json_Number(const char *key, long long value);
void Json_Flag(const char *key, bool value);
void Json_Null(const char *key);
// Json_Word: one of the words a schema enumerates ("checksum", "voted").
void Json_Word(const char *key, const char *word);
// Json_Name: a name or path as it is when it is valid UTF-8 (control
// bytes as JSON escapes), so that a script can open it; otherwise in the
// escaped form the reports show (\xHH), with <key>_bytes beside it, its
// bytes in hex. Inside an object only.
void Json_Name(const char *key, const std::string &text);

// Json_Failure: when JSON was asked, the failure as its document, or as
// the "error" member that ends the document partly out; message as said
// on standard error (without the program's head), file the file it is
// about, or null.
void Json_Failure(const std::string &message, const char *file);
