#include "rescue_sim.h"

#include <string>
#include <vector>

#include "bytes.h"
#include "image.h"
#include "merge.h"
#include "program.h"
#include "tape_frame.h"

namespace {

// The run's own generator (splitmix64), so that a seed gives the same
// passes wherever it runs.
uint64_t state;

uint64_t Next()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Below: 0 to n - 1.
size_t Below(size_t n)
{
    return static_cast<size_t>(Next() % n);
}

// Between: first to last.
size_t Between(size_t first, size_t last)
{
    return first + Below(last - first + 1);
}

uint8_t AnyByte()
{
    return static_cast<uint8_t>(Next());
}

Bytes Noise(size_t size)
{
    Bytes bytes(size);
    for (uint8_t &byte : bytes)
        byte = AnyByte();
    return bytes;
}

enum Fault { FLIP, DROP, INSERT, BURST, LONG_INSERT, SUM_KEEPING_BURST, FAULT_KINDS };

// Spoil: one fault at a random place of pass.
void Spoil(Bytes &pass, size_t length, size_t recordsAt)
{
    size_t at = Below(pass.size());
    switch (static_cast<Fault>(Below(FAULT_KINDS))) {
    case FLIP: pass[at] ^= static_cast<uint8_t>(Between(1, 255)); break;
    case DROP:
        pass.erase(pass.begin() + static_cast<long>(at),
                   pass.begin() + static_cast<long>(std::min(pass.size(), at + Between(1, 3))));
        break;
    case INSERT: {
        Bytes noise = Noise(Between(1, 3));
        pass.insert(pass.begin() + static_cast<long>(at), noise.begin(), noise.end());
        break;
    }
    case BURST: {
        size_t size = std::min(pass.size() - at, Between(2, 200));
        Bytes noise = Noise(size);
        std::copy(noise.begin(), noise.end(), pass.begin() + static_cast<long>(at));
        break;
    }
    case LONG_INSERT: {
        Bytes noise = Noise(Between(200, 1000));
        pass.insert(pass.begin() + static_cast<long>(at), noise.begin(), noise.end());
        break;
    }
    case SUM_KEEPING_BURST: {
        // inside one record's data, as the writer laid it out (earlier
        // faults may have moved it: then it lands elsewhere, as noise does)
        size_t record = Below((length + 255) / 256);
        size_t count = std::min<size_t>(256, length - record * 256);
        if (count < 2)
            break;
        size_t size = Between(2, std::min<size_t>(count, 30));
        size_t from = recordsAt + record * 261 + 4 + Below(count - size + 1);
        if (from + size > pass.size())
            break;
        uint8_t sum = 0;
        for (size_t i = 0; i < size; i++)
            sum = static_cast<uint8_t>(sum + pass[from + i]);
        for (size_t i = 0; i + 1 < size; i++) {
            pass[from + i] = AnyByte();
            sum = static_cast<uint8_t>(sum - pass[from + i]);
        }
        pass[from + size - 1] = sum;
        break;
    }
    case FAULT_KINDS: break;
    }
}

// MergedOf: the merge of the passes, as quorvane-device merge makes it.
Merged MergedOf(const std::vector<Bytes> &passes)
{
    std::vector<std::vector<Program>> files;
    for (const Bytes &pass : passes) {
        files.emplace_back();
        Image_SplitBytes(pass.data(), pass.size(), [&](const ImagePart &part) {
            if (part.stream)
                files.back().push_back(ProgramOf(part.events));
        });
    }
    return Merge_Programs(files);
}

} // namespace

RescueFigures SimulateRescue(const RescueSettings &settings)
{
    state = settings.seed;
    RescueFigures figures;
    for (size_t n = 0; n < settings.programs; n++) {
        std::string name(Between(1, 8), 'A');
        for (char &c : name)
            c = static_cast<char>('A' + Below(26));
        Bytes payload = Noise(Between(1, settings.longest));
        uint16_t autostart = static_cast<uint16_t>(Next());
        Bytes clean = Tape_StreamBytes({name.c_str(), payload.data(), payload.size(), autostart});
        size_t recordsAt = 72 + 1 + name.size() + 1 + 3;

        std::vector<Bytes> passes(Between(3, 5), clean);
        size_t intact = 0;
        for (Bytes &pass : passes) {
            size_t faults = Below(5) < 2 ? 0 : Between(1, 4);
            for (size_t f = 0; f < faults; f++)
                Spoil(pass, payload.size(), recordsAt);
            figures.faults += faults;
            intact += pass == clean;
        }
        figures.passes += passes.size();

        Merged merged = MergedOf(passes);
        bool right = merged.complete && merged.name == name && merged.payload == payload &&
                     Merge_FieldValue(merged.autostart) == autostart;
        bool majority = 2 * intact > passes.size();
        figures.programs++;
        figures.heldByMajority += majority;
        figures.rescuedOfThose += majority && right;
        figures.heldByFewer += !majority;
        figures.rescuedOfFewer += !majority && right;
        figures.falseRescues += merged.complete && !right;
    }
    return figures;
}
