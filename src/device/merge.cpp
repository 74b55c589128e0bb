/*
 * Builds one program out of several recordings. ChooseName picks the name and marks in takenPart
 * which recordings carry it; FieldCopies and RecordCopies then gather copies from those alone, and
 * Vote_Decide settles each part. The length is decided first, because it sets how many records are
 * sought. Without a clear name nothing is voted on.
 */
#include "merge.h"

#include <algorithm>
#include <map>

#include "tape.h"
#include "tape_frame.h"

// ChooseName: the name more of the recordings carry whole than any other.
static void ChooseName(const std::vector<Program> &programs, Merged &merged)
{
    std::map<std::string, size_t> carried;
    for (const Program &program : programs)
        if (program.named)
            carried[program.name]++;
    size_t most = 0, tied = 0;
    for (const auto &[name, count] : carried) {
        if (count > most) {
            most = count;
            tied = 0;
            merged.name = name;
        } else if (count == most) {
            // Counts 2, 2, 3 in map order: the second 2 makes a tie, and the 3 clears it. With 3,
            // 3 the tie stands, and named stays false although name holds the first of the two.
            tied++;
        }
    }
    merged.named = most > 0 && tied == 0;
    for (const Program &program : programs)
        merged.takenPart.push_back(merged.named && program.named && program.name == merged.name);
}

// FieldCopies: the copies of a 16-bit field the recordings taken part hold.
static std::vector<Copy> FieldCopies(const std::vector<Program> &programs,
                                     const Merged &merged, Field Program::*field)
{
    std::vector<Copy> copies;
    for (size_t i = 0; i < programs.size(); i++) {
        const Field &f = programs[i].*field;
        // A copy with a bad checksum still goes to the vote, marked as not good.
        if (merged.takenPart[i] && f.read)
            copies.push_back({i,
                              {static_cast<uint8_t>(f.value), static_cast<uint8_t>(f.value >> 8),
                               f.checksum},
                              f.good});
    }
    return copies;
}

// RecordCopies: the copies of the record at offset, of count data bytes.
static std::vector<Copy> RecordCopies(const std::vector<Program> &programs,
                                      const Merged &merged, size_t offset, size_t count)
{
    std::vector<Copy> copies;
    for (size_t i = 0; i < programs.size(); i++) {
        if (!merged.takenPart[i])
            continue;
        for (const StreamEvent &record : programs[i].records) {
            if (record.value != offset)
                continue;
            std::vector<uint8_t> bytes = record.data;
            bytes.push_back(record.checksum);
            // A record of the wrong size is kept too, but not as good. A recording that holds this
            // offset twice gives two copies with the same index.
            copies.push_back({i, bytes, record.flaw == FLAW_NONE && record.data.size() == count});
        }
    }
    return copies;
}

uint16_t Merge_FieldValue(const Decision &field)
{
    // Low byte first, as FieldCopies lays it out: 0x34, 0x12 gives 0x1234.
    return field.bytes.size() < 2 ? 0 : static_cast<uint16_t>(field.bytes[0] | field.bytes[1] << 8);
}

Merged Merge_Programs(const std::vector<Program> &programs)
{
    Merged merged;
    ChooseName(programs, merged);
    if (!merged.named)
        return merged;
    merged.length = Vote_Decide(FieldCopies(programs, merged, &Program::length), 3, 0);
    merged.autostart = Vote_Decide(FieldCopies(programs, merged, &Program::autostart), 3, 0);
    bool complete = merged.length.from != FROM_NONE && merged.autostart.from != FROM_NONE;
    // An undecided length counts as 0, so the loop asks for no records.
    size_t length = merged.length.from == FROM_NONE ? 0 : Merge_FieldValue(merged.length);
    for (size_t offset = 0; offset < length; offset += RECORD_SIZE) {
        // The last record may be short: a length of 2 * RECORD_SIZE + 5 gives three records, the
        // last of 5 bytes.
        size_t count = std::min(RECORD_SIZE, length - offset);
        uint8_t base = Tape_WordChecksum(static_cast<uint16_t>(offset));
        Decision record = Vote_Decide(RecordCopies(programs, merged, offset, count), count + 1, base);
        // The size asked for is one more than the data because the checksum comes last; it is left
        // out of the payload.
        if (record.from == FROM_NONE)
            complete = false;
        else
            merged.payload.insert(merged.payload.end(), record.bytes.begin(), record.bytes.end() - 1);
        merged.records.push_back(record);
    }
    merged.complete = complete;
    // An undecided record adds nothing, so the data after it would sit at wrong offsets; a partial
    // payload is dropped.
    if (!complete)
        merged.payload.clear();
    return merged;
}
