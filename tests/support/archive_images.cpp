/*
 * Builds damaged tape streams by composing good records and then altering or dropping some, and
 * runs a program whose output is parsed as JSON.
 */
#include "archive_images.h"

#include <gtest/gtest.h>

#include "process.h"

Bytes Spoiled(const std::string &name, const Bytes &payload, std::set<uint16_t> bad,
              std::set<uint16_t> missing, size_t at, int wrongLength, int wrongAutostart,
              uint8_t flip)
{
    Bytes records;
    for (size_t offset = 0; offset < payload.size(); offset += 256) {
        uint16_t o = static_cast<uint16_t>(offset);
        Bytes record = DataRecord(o, Slice(payload, offset, 256));
        // The checksum is already in the record, so a flipped data byte no longer fits it: 12
        // becomes 13, the sum still counts 12. Data starts at index 4, and at must lie within this
        // record's data.
        if (bad.count(o))
            record[4 + at] ^= flip;
        if (!missing.count(o))
            records = Cat({records, record});
    }
    return Cat({Zeros(72), Sync, NameField(name),
                LengthField(static_cast<uint16_t>(payload.size()), wrongLength), records,
                EndRecord(0x8000, wrongAutostart), Zeros(72)});
}

nlohmann::json RunJson(const std::string &program, const std::vector<std::string> &args,
                       const std::string &dir, int *status)
{
    RunOptions inDir;
    inDir.cwd = dir;
    RunResult result = RunProgram(program, args, inDir);
    *status = result.status;
    // Looked at before parsing, which throws when the output is no valid JSON.
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << "a control byte raw in JSON";
    return nlohmann::json::parse(result.out);
}
