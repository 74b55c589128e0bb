// bytes: the one name for bytes held in memory: a stream or a part of
// one, a file's contents, a copy of a record.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
