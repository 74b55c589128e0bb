#include "rescue_sim.h"

#include <algorithm>

#include "image.h"
#include "program.h"
#include "tape.h"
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

// RecordsAt: where the first record of a stream named name begins.
size_t RecordsAt(const std::string &name)
{
    return 72 + 1 + name.size() + 1 + 3;
}

// SumKeepingSpot: a run of 2 to 30 bytes inside one record's data, as the
// writer lays it out; false when the record is too short.
bool SumKeepingSpot(const RescueCase &program, size_t &at, size_t &size)
{
    size_t records = (program.payload.size() + 255) / 256;
    size_t record = Below(records);
    size_t count = std::min<size_t>(256, program.payload.size() - record * 256);
    if (count < 2)
        return false;
    size_t recordsAt = RecordsAt(program.name);
    size = Between(2, std::min<size_t>(count, 30));
    at = recordsAt + record * 261 + 4 + Below(count - size + 1);
    return true;
}

// KeepSum: noise of size bytes whose sum is that of the bytes at at in
// pass.
Bytes KeepSum(const Bytes &pass, size_t at, Bytes noise)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < noise.size(); i++)
        sum = static_cast<uint8_t>(sum + pass[at + i]);
    for (size_t i = 0; i + 1 < noise.size(); i++)
        sum = static_cast<uint8_t>(sum - noise[i]);
    noise.back() = sum;
    return noise;
}

enum Fault { FLIP, DROP, INSERT, BURST, LONG_INSERT, SUM_KEEPING_BURST, FAULT_KINDS };

// Spoil: one fault at a random place of pass.
void Spoil(Bytes &pass, const RescueCase &program)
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
        // earlier faults may have moved the record: then it lands
        // elsewhere, as noise does
        size_t size;
        if (!SumKeepingSpot(program, at, size) || at + size > pass.size())
            break;
        Bytes noise = KeepSum(pass, at, Noise(size));
        std::copy(noise.begin(), noise.end(), pass.begin() + static_cast<long>(at));
        break;
    }
    case FAULT_KINDS: break;
    }
}

// SpotsOf: 1 or 2 spots of the program's stream, one in eight of them
// inside a record's data with its sum kept.
std::vector<RescueSpot> SpotsOf(const RescueCase &program)
{
    std::vector<RescueSpot> spots;
    for (size_t n = Between(1, 2); n > 0; n--) {
        RescueSpot spot{};
        spot.keepsSum = Below(8) == 0 && SumKeepingSpot(program, spot.at, spot.size);
        if (!spot.keepsSum) {
            spot.at = Between(72, program.clean.size() - 73);
            spot.size = std::min(Between(1, 40), program.clean.size() - 72 - spot.at);
        }
        spot.noise = Noise(spot.size);
        if (spot.keepsSum)
            spot.noise = KeepSum(program.clean, spot.at, spot.noise);
        spots.push_back(spot);
    }
    return spots;
}

// Hurt: the clean stream hurt at the program's spots, alike or unlike.
Bytes Hurt(const RescueSettings &settings, const RescueCase &program)
{
    Bytes pass = program.clean;
    for (const RescueSpot &spot : program.spots) {
        Bytes noise = spot.noise;
        if (settings.damage == DAMAGE_SAME_SPOT_UNLIKE) {
            noise = Noise(spot.size);
            if (spot.keepsSum)
                noise = KeepSum(program.clean, spot.at, noise);
        }
        std::copy(noise.begin(), noise.end(), pass.begin() + static_cast<long>(spot.at));
    }
    return pass;
}

// GoodCopies: the good copies the passes hold, part by part: the name
// (a whole name of a stream that brings a good record), then of the
// streams of the program's name the length, the autostart address and
// each record, as bytes.
std::vector<std::vector<Bytes>> GoodCopies(const std::vector<Bytes> &passes,
                                           const RescueCase &program)
{
    size_t records = (program.payload.size() + 255) / 256;
    std::vector<std::vector<Bytes>> good(3 + records);
    for (const Bytes &pass : passes)
        Image_SplitBytes(pass.data(), pass.size(), [&](const ImagePart &part) {
            Program p = part.stream ? ProgramOf(part.events) : Program();
            bool bringsGood = std::any_of(p.records.begin(), p.records.end(),
                                          [](const StreamEvent &r) { return r.good; });
            if (!p.named || !bringsGood)
                return;
            good[0].push_back(Bytes(p.name.begin(), p.name.end()));
            if (p.name != program.name)
                return;
            if (p.length.good)
                good[1].push_back({static_cast<uint8_t>(p.length.value),
                                   static_cast<uint8_t>(p.length.value >> 8)});
            if (p.autostart.good)
                good[2].push_back({static_cast<uint8_t>(p.autostart.value),
                                   static_cast<uint8_t>(p.autostart.value >> 8)});
            for (const StreamEvent &r : p.records) {
                size_t count = r.value / 256 < records
                                   ? std::min<size_t>(256, program.payload.size() - r.value)
                                   : 0;
                if (r.value % 256 == 0 && count > 0 && r.flaw == FLAW_NONE &&
                    r.data.size() == count)
                    good[3 + r.value / 256].push_back(r.data);
            }
        });
    return good;
}

// Rescuable: every part has an intact copy in some pass, and no two of a
// part's good copies differ (so every good copy is intact: a burst that
// kept the sum in the only good copy there is cannot be told from it).
bool Rescuable(const std::vector<Bytes> &passes, const RescueCase &program)
{
    std::vector<std::vector<Bytes>> good = GoodCopies(passes, program);
    std::vector<Bytes> intact = {Bytes(program.name.begin(), program.name.end()),
                                 {static_cast<uint8_t>(program.payload.size()),
                                  static_cast<uint8_t>(program.payload.size() >> 8)},
                                 {static_cast<uint8_t>(program.autostart),
                                  static_cast<uint8_t>(program.autostart >> 8)}};
    for (size_t at = 0; at < program.payload.size(); at += 256)
        intact.push_back(Bytes(program.payload.begin() + static_cast<long>(at),
                               program.payload.begin() +
                                   static_cast<long>(std::min(at + 256, program.payload.size()))));
    for (size_t part = 0; part < good.size(); part++)
        if (good[part].empty() ||
            std::any_of(good[part].begin(), good[part].end(),
                        [&](const Bytes &copy) { return copy != intact[part]; }))
            return false;
    return true;
}

} // namespace

void RescueStart(const RescueSettings &settings)
{
    state = settings.seed;
}

Bytes RescuePass(const RescueSettings &settings, const RescueCase &program)
{
    if (settings.damage != DAMAGE_INDEPENDENT)
        return Hurt(settings, program);
    Bytes pass = program.clean;
    size_t faults = Below(5) < 2 ? 0 : Between(1, 4);
    for (size_t f = 0; f < faults; f++)
        Spoil(pass, program);
    return pass;
}

RescueCase RescueNext(const RescueSettings &settings)
{
    RescueCase program;
    program.name.assign(Between(1, 8), 'A');
    for (char &c : program.name)
        c = static_cast<char>('A' + Below(26));
    program.payload = Noise(Between(1, settings.longest));
    program.autostart = static_cast<uint16_t>(Next());
    program.clean = Tape_StreamBytes(
        {program.name.c_str(), program.payload.data(), program.payload.size(), program.autostart});
    size_t passes = settings.passes > 0 ? settings.passes : Between(3, 5);
    if (settings.damage != DAMAGE_INDEPENDENT)
        program.spots = SpotsOf(program);
    size_t intact = Below(passes);
    for (size_t p = 0; p < passes; p++)
        program.passes.push_back(settings.damage != DAMAGE_INDEPENDENT && p == intact
                                     ? program.clean
                                     : RescuePass(settings, program));
    return program;
}

Merged RescueMerged(const std::vector<Bytes> &passes)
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

RescueFigures SimulateRescue(const RescueSettings &settings)
{
    RescueStart(settings);
    RescueFigures figures;
    for (size_t n = 0; n < settings.programs; n++) {
        RescueCase program = RescueNext(settings);
        figures.programs++;
        figures.passes += program.passes.size();
        figures.spots += program.spots.size();
        Merged merged = RescueMerged(program.passes);
        MergeStatus status = merged.named ? Merge_Status(merged) : MERGE_NOTHING;
        bool right = status != MERGE_NOTHING && merged.name == program.name &&
                     merged.payload == program.payload &&
                     Merge_FieldValue(merged.autostart) == program.autostart;
        bool rescuable = Rescuable(program.passes, program);
        figures.rescuable += rescuable;
        figures.rescued += rescuable && right;
        figures.status[status]++;
        figures.wrongWithZero += status == MERGE_SURE && !right;
        figures.wrongWithThree += status == MERGE_DOUBTED && !right;
    }
    return figures;
}
