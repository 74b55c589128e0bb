// The names a stream carries, made safe to show (ShownName) and to save
// under (SafeFileName), for any received text and any room. Input: the
// room of the shown name, the room of the saved name, then the text. The
// results lie in guarded areas; checked: terminated within their room,
// nothing but printable ASCII, a shown name cut to a smaller room a prefix
// of the whole one, and a saved name that is the text's last path
// component with only unsafe bytes and a leading '.' or '-' turned into '_'.
#include <cstdint>
#include <cstring>
#include <string>

#include "promise.h"
#include "save.h"
#include "shown.h"

constexpr size_t GUARD = 32;
constexpr unsigned char FILL = 0xA5;
constexpr size_t MOST = 4096;  // the room of the whole results

static char Area[GUARD + MOST + GUARD];
static char Whole[MOST];

// Guarded: the area's guards are whole around size bytes from its start.
static bool Guarded(size_t size)
{
    return Untouched(Area, GUARD, FILL) && Untouched(Area + GUARD + size, GUARD, FILL);
}

static bool Printable(const char *text)
{
    for (; *text != '\0'; text++)
        if (static_cast<unsigned char>(*text) < 0x20 || static_cast<unsigned char>(*text) > 0x7E)
            return false;
    return true;
}

// Into: calls make(received, out, size) on the guarded area; its result.
template <class Make>
static const char *Into(Make make, const char *received, size_t size)
{
    memset(Area, FILL, sizeof Area);
    char *out = Area + GUARD;
    make(received, out, size);
    PROMISE(Guarded(size));
    PROMISE(memchr(out, '\0', size) != nullptr);
    PROMISE(Printable(out));
    return out;
}

static void Shown(const char *received, size_t size)
{
    strcpy(Whole, Into(ShownName, received, MOST));
    const char *cut = Into(ShownName, received, size);
    PROMISE(strncmp(cut, Whole, strlen(cut)) == 0);
}

// Replaceable: a byte SafeFileName may turn into '_' at position at.
static bool Replaceable(unsigned char c, size_t at)
{
    return c < 0x20 || c >= 0x7F || (at == 0 && (c == '.' || c == '-'));
}

static void Saved(const char *received, size_t size)
{
    const char *slash = strrchr(received, '/');
    std::string component = slash != nullptr ? slash + 1 : received;
    const char *name = Into(SafeFileName, received, MOST);
    PROMISE(strchr(name, '/') == nullptr && name[0] != '.' && name[0] != '-');
    if (component == "." || component == "..")
        PROMISE(name[0] == '\0');
    else
        PROMISE(strlen(name) == component.size());
    for (size_t i = 0; name[i] != '\0'; i++)
        PROMISE(name[i] == component[i] ||
                (name[i] == '_' && Replaceable(static_cast<unsigned char>(component[i]), i)));
    std::string whole = name;
    const char *cut = Into(SafeFileName, received, size);
    PROMISE(whole.compare(0, strlen(cut), cut) == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size - 2 >= MOST / 4)
        return 0;
    std::string received(reinterpret_cast<const char *>(data + 2), size - 2);
    Shown(received.c_str(), 1 + data[0]);
    Saved(received.c_str(), 1 + data[1]);
    return 0;
}
