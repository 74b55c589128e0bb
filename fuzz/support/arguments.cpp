/*
 * Completes the owned strings first, then builds argv as pointers into them.
 */
#include "arguments.h"

Arguments::Arguments(const char *program, const uint8_t *data, size_t size, size_t most)
{
    texts_.emplace_back(program);
    std::string text;
    for (size_t i = 0; i < size && texts_.size() < most; i++) {
        if (data[i] == 0x00) {
            texts_.push_back(text);
            text.clear();
        } else {
            text += static_cast<char>(data[i]);
        }
    }
    // A tail without a closing 0x00 still counts; empty input gives one empty argument.
    if (texts_.size() < most && (size == 0 || data[size - 1] != 0x00))
        texts_.push_back(text);
    // Growing texts_ may move its strings, so addresses are taken only now.
    for (std::string &t : texts_)
        pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
}

bool Arguments::Only(const char *argument) const
{
    return texts_.size() == 2 && texts_[1] == argument;
}
