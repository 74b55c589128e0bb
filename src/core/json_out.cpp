#include "json_out.h"

#include <cstdio>
#include <string>
#include <nlohmann/json.hpp>
#include <vector>
#include "shown.h"


// A container under way: the character that closes it, and the members
// it holds so far.
struct Level {
    char close;
    size_t members;
};

static const char *program;  // the head of every format; null: no JSON asked
static std::string format;   // the document begun and not yet out; empty: none
static std::vector<Level> levels;  // the containers under way, the document's own first
// Until the first value, the document's opening is held back: a failure
// before it makes the error document instead.
static bool holding;
static std::string held;

void Json_Ask(const char *name)
{
    program = name;
}

bool Json_Asked()
{
    return program != nullptr;
}

void Json_Begin(const char *kind)
{
    format = std::string(program) + "." + kind + "/1";
    holding = true;
}

// Out: text of the document, held back while its opening is.
static void Out(const std::string &text)
{
    if (holding)
        held += text;
    else
        fputs(text.c_str(), stdout);
}

// Release: a value has come: what was held back goes out.
static void Release()
{
    holding = false;
    fputs(held.c_str(), stdout);
    held.clear();
}

// Quoted: text as a JSON string, as it is; throws when it is not UTF-8.
static std::string Quoted(const std::string &text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// IsUtf8: text is valid UTF-8, so JSON carries it as it is.
static bool IsUtf8(const std::string &text)
{
    try {
        Quoted(text);
        return true;
    } catch (const nlohmann::json::type_error &) {
        return false;
    }
}

// SafeQuoted: text as a JSON string, in the escaped form the reports
// show when it is not UTF-8.
static std::string SafeQuoted(const std::string &text)
{
    return Quoted(IsUtf8(text) ? text : ShownText(text));
}

// Indent: a line end and the indent of the level under way.
static void Indent()
{
    Out("\n" + std::string(2 * levels.size(), ' '));
}

static void Member(const char *key);

// Head: the document's opening and its format, once.
static void Head()
{
    if (!levels.empty())
        return;
    Out("{");
    levels.push_back({'}', 0});
    Member("format");
    Out(Quoted(format));
}

// Member: what comes before a member: the document's head when it is not
// out yet, the comma after the one before, its line and its key.
static void Member(const char *key)
{
    Head();
    Level &level = levels.back();
    if (level.members++ > 0)
        Out(",");
    Indent();
    if (key != nullptr)
        Out(Quoted(key) + ": ");
}

static void OpenLevel(const char *key, char opening, char closing)
{
    Member(key);
    Out(std::string(1, opening));
    levels.push_back({closing, 0});
}

void Json_Object(const char *key)
{
    OpenLevel(key, '{', '}');
}

void Json_Array(const char *key)
{
    OpenLevel(key, '[', ']');
}

void Json_Close()
{
    Level level = levels.back();
    levels.pop_back();
    if (level.members > 0)
        Indent();
    Out(std::string(1, level.close));
}

void Json_End()
{
    Head();
    while (!levels.empty())
        Json_Close();
    Out("\n");
    Release();
    fflush(stdout);
    format.clear();
}

// Value: a member and its value in JSON.
static void Value(const char *key, const std::string &json)
{
    Member(key);
    Out(json);
    Release();
}

void Json_Number(const char *key, long long value)
{
    Value(key, std::to_string(value));
}

void Json_Flag(const char *key, bool value)
{
    Value(key, value ? "true" : "false");
}

void Json_Null(const char *key)
{
    Value(key, "null");
}

void Json_Word(const char *key, const char *word)
{
    Value(key, SafeQuoted(word));
}

// Hex: the bytes of text as pairs of lower-case hex digits.
static std::string Hex(const std::string &text)
{
    std::string hex;
    char pair[3];
    for (unsigned char byte : text) {
        snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

void Json_Name(const char *key, const std::string &text)
{
    Value(key, SafeQuoted(text));
    if (!IsUtf8(text))
        Json_Word((std::string(key) + "_bytes").c_str(), Hex(text).c_str());
}

void Json_Failure(const std::string &message, const char *file)
{
    if (!Json_Asked())
        return;
    if (levels.empty() || holding) {  // nothing out yet: the failure is the document
        levels.clear();
        held.clear();
        Json_Begin("error");
    }
    while (levels.size() > 1)
        Json_Close();
    Json_Object("error");
    Json_Word("message", message.c_str());
    if (file != nullptr)
        Json_Name("file", file);
    else
        Json_Null("file");
    Json_Close();
    Json_End();
}
