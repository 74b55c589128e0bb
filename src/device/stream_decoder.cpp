#include "stream_decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

#include "tape.h"
#include "tape_frame.h"

enum Phase : uint8_t {
    PHASE_LEADER,
    PHASE_NAME,
    PHASE_LENGTH,
    PHASE_RECORDS,     // data records, up to the end record: read through the window
    PHASE_END_RECORD,  // autostart and its checksum
    PHASE_TRAILER,
    PHASE_NO_SYNC,  // the leader ended in another byte: noise, up to the next leader
    PHASE_DONE,
};

// How the records phase reads what stands at the head of the window.
enum Search : uint8_t {
    SEARCH_NONE,    // the head is where the next record, or the end record, belongs
    SEARCH_SLIP,    // a record in its place and what follows is not the next one: where
                    // does it end? (a record that lost or gained bytes may sum right by
                    // chance, one in 256)
    SEARCH_SHORT,   // the stream ended inside a record in its place: did it lose bytes,
                    // the next one starting before its place?
    SEARCH_HEADER,  // where a record belongs stands no header of it: is it there, damaged?
    SEARCH_FREE,    // the place is lost: bytes are skipped up to the next record found
};

// No stream of the format comes near this (65,535 bytes of data in 256
// records, a name: some 67 KB): past it the line carries something else,
// and the stream ends there, so that what is kept stays bounded.
constexpr size_t MOST_AFTER_SYNC = 128 * 1024;
// A record found at most this far from where it should be is the next
// one after a record that lost or gained bytes (a burst of 200 bytes, say);
// further away, the record before is taken as it stands in its place.
constexpr size_t MOST_SLIP = 256;
// This many zero bytes and a sync byte inside a stream's damage are a
// leader: another stream begins there, and this one was cut off.
constexpr size_t LEADER_INSIDE = 32;
// The zero bytes after an end record that tell it from bytes of data that
// look like one.
constexpr size_t TRAILER_START = 4;
constexpr size_t HEADER_SIZE = 4;  // marker, count, offset low, offset high
constexpr size_t END_SIZE = 4;     // marker, autostart low, high, checksum
// Record faults the result names one by one; the rest it counts.
constexpr size_t NAMED_RECORD_FAULTS = 4;
// Bytes settled before the window's storage is moved up.
constexpr size_t WINDOW_SLACK = 4096;

// A check that may need bytes not yet fed.
enum Verdict : uint8_t { V_NO, V_YES, V_WAIT };

// Anchor: what a search may find: a record confirmed (by its checksum or
// by the header that follows it) or an end record confirmed (by its
// checksum and the trailer's first zero).
struct Anchor {
    Verdict verdict;
    bool end = false;
    size_t offset = 0;  // the record's
};

// StreamDecoding: one stream under way, from its first byte to its result,
// and the steps that read it; a StreamDecoder makes one for each stream.
struct StreamDecoding {
    explicit StreamDecoding(const StreamHandler &handler) : handler(handler)
    {
        StartPart(PHASE_LEADER, STREAM_LEADER);
    }

    const StreamHandler &handler;  // where the events go
    Phase phase = PHASE_LEADER;
    bool begun = false;
    bool synced = false;           // the sync byte has come
    bool ended = false;            // no more bytes come: what is in is all there is
    size_t fed = 0;                // bytes fed up to the sync byte, then after it
    std::vector<uint8_t> window;   // bytes fed, not yet settled, from head on
    size_t head = 0;
    std::vector<uint8_t> leftover;  // bytes fed after the stream's end
    size_t partBytes = 0;          // bytes of the part under way so far
    uint8_t field[3] = {};         // the part's fixed-size bytes
    StreamEvent part;              // the event the part under way will give
    bool lengthKnown = false;      // the length field's checksum matched
    uint16_t lengthField = 0;      // the length the stream announced
    size_t carried = 0;            // data bytes of the records so far, as the length lays
                                   // out those missing: the offset of the record due next
    bool missed = false;           // some records were missing
    Search search = SEARCH_NONE;
    size_t searchAt = 0;           // how far from the head a search has looked
    bool slipSumsRight = false;    // SEARCH_SLIP: the record sums right in its place
    size_t skipped = 0;            // bytes skipped, not yet told
    uint8_t firstSkipped = 0;
    size_t skippedZeros = 0;       // the zero bytes that end the run skipped
    StreamEvent endRecord;         // the end record read, told once the trailer bears it out
    size_t trailerZeros = 0;       // the zero bytes that end the trailer so far
    std::string problems;          // what was wrong so far, ", " between
    size_t recordFaults = 0;       // records damaged or missing so far
    size_t untoldFaults = 0;       // of them, those the result counts rather than names

    // Problem: adds what was wrong to the result's text.
    [[gnu::format(printf, 2, 3)]] void Problem(const char *format, ...)
    {
        char text[96];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (!problems.empty())
            problems += ", ";
        problems += text;
    }

    // RecordFault: what was wrong with records, named while few, counted after.
    [[gnu::format(printf, 3, 4)]] void RecordFault(size_t count, const char *format, ...)
    {
        if (recordFaults++ >= NAMED_RECORD_FAULTS) {
            untoldFaults += count;
            return;
        }
        char text[96];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Problem("%s", text);
    }

    size_t Avail()
    {
        return window.size() - head;
    }

    uint8_t At(size_t i)
    {
        return window[head + i];
    }

    bool Lacks(size_t n)
    {
        return Avail() < n;
    }

    // Waiting: a check that lacks bytes: they may yet come, unless the stream
    // has ended.
    Verdict Waiting()
    {
        return ended ? V_NO : V_WAIT;
    }

    // Consume: the first n bytes from the head are settled.
    void Consume(size_t n)
    {
        head += n;
        if (head >= WINDOW_SLACK && head * 2 >= window.size()) {
            window.erase(window.begin(), window.begin() + static_cast<long>(head));
            head = 0;
        }
    }

    // Word: the first two bytes of field, low byte first.
    uint16_t Word()
    {
        return static_cast<uint16_t>(field[0] | field[1] << 8);
    }

    // Emit: the part under way as an event; the next part starts empty.
    void Emit()
    {
        handler(part);
        part = StreamEvent{};
        partBytes = 0;
    }

    // StartPart: the next part of the stream, read in phase next.
    void StartPart(Phase nextPhase, StreamPart kind)
    {
        phase = nextPhase;
        part = StreamEvent{};
        part.part = kind;
        partBytes = 0;
    }

    // Result: the stream's last event, clean when nothing was wrong; the
    // bytes still in the window were its own.
    void Result()
    {
        if (untoldFaults > 0)
            Problem("%zu more damaged or missing", untoldFaults);
        part = StreamEvent{};
        part.part = STREAM_RESULT;
        part.good = problems.empty();
        part.text = problems;
        Emit();
        phase = PHASE_DONE;
        window.clear();
        head = 0;
    }

    // LeaveRest: the bytes in the window from the head on lie after the stream.
    void LeaveRest()
    {
        leftover.insert(leftover.end(), window.begin() + static_cast<long>(head), window.end());
        Consume(Avail());
    }

    // FlushSkipped: the bytes that fit no part, as one event.
    void FlushSkipped()
    {
        if (skipped == 0)
            return;
        StreamEvent event;
        event.part = STREAM_SKIPPED;
        event.count = skipped;
        event.value = firstSkipped;
        handler(event);
        if (phase != PHASE_NO_SYNC)
            Problem("%s where a record should start", Counted(skipped, "byte").c_str());
        skipped = 0;
        skippedZeros = 0;
    }

    // Skip: a byte that fits no part of the stream.
    void Skip(uint8_t byte)
    {
        if (skipped++ == 0)
            firstSkipped = byte;
        skippedZeros = byte == 0x00 ? skippedZeros + 1 : 0;
    }

    // SkipBytes: the first n bytes from the head fit no part.
    void SkipBytes(size_t n)
    {
        for (size_t i = 0; i < n; i++)
            Skip(At(i));
        Consume(n);
    }

    // ExpectedCount: the data bytes of the record at offset as the length
    // lays the records out (RECORD_SIZE when the length is not known).
    size_t ExpectedCount(size_t offset)
    {
        if (!lengthKnown || offset >= lengthField)
            return RECORD_SIZE;
        return std::min(RECORD_SIZE, lengthField - offset);
    }

    // Completes: a record at offset of count data bytes brings the records to
    // the length: the end record follows it.
    bool Completes(size_t offset, size_t count)
    {
        return lengthKnown && offset + count >= lengthField;
    }

    size_t CountAt(size_t i)
    {
        return Tape_RecordCount(At(i + 1));
    }

    size_t OffsetAt(size_t i)
    {
        return static_cast<size_t>(At(i + 2) | At(i + 3) << 8);
    }

    // PlacedAt: the 4 bytes at i are the header of the record at offset, the
    // one that the data before it call for: its marker, any count, its offset.
    bool PlacedAt(size_t i, size_t offset)
    {
        return At(i) == DATA_RECORD && OffsetAt(i) == offset;
    }

    // FoundAt: the 4 bytes at i are the whole header of a record as the
    // length lays them out, at an offset from from on: its marker, any count,
    // an offset low byte 0x00 and a high byte from from's on and within the
    // length.
    bool FoundAt(size_t i, size_t from)
    {
        size_t offset = OffsetAt(i);
        return At(i) == DATA_RECORD && At(i + 2) == 0x00 && offset >= from &&
               (!lengthKnown || offset < lengthField);
    }

    // ChecksumGoodAt: the record whose header stands at i sums right (its
    // bytes are in).
    bool ChecksumGoodAt(size_t i)
    {
        size_t count = CountAt(i);
        uint8_t sum = Tape_WordChecksum(static_cast<uint16_t>(OffsetAt(i)));
        for (size_t n = 0; n < count; n++)
            sum = static_cast<uint8_t>(sum + At(i + HEADER_SIZE + n));
        return sum == At(i + HEADER_SIZE + count);
    }

    // SuccessorAt: at e stands what follows the record at offset of count
    // data bytes: the next record's header, or the end record after the last.
    Verdict SuccessorAt(size_t e, size_t offset, size_t count)
    {
        bool last = Completes(offset, count);
        if (Lacks(e + 1))
            return Waiting();
        if (At(e) == END_RECORD && (last || !lengthKnown))
            return V_YES;
        if (last)
            return V_NO;
        if (Lacks(e + HEADER_SIZE))
            return Waiting();
        return PlacedAt(e, offset + count) ? V_YES : V_NO;
    }

    // EndAnchorAt: an end record at i with a good checksum, then the start
    // of a trailer: zero bytes, as many of TRAILER_START as there are.
    Anchor EndAnchorAt(size_t i)
    {
        if (Lacks(i + END_SIZE))
            return {Waiting(), true};
        if (At(i + 3) != Tape_WordChecksum(static_cast<uint16_t>(At(i + 1) | At(i + 2) << 8)))
            return {V_NO};
        for (size_t n = i + END_SIZE; n < i + END_SIZE + TRAILER_START; n++) {
            if (Lacks(n + 1))
                return {ended ? V_YES : V_WAIT, true};
            if (At(n) != 0x00)
                return {V_NO};
        }
        return {V_YES, true};
    }

    // AnchorAt: a record at an offset from from on as the length lays them
    // out, or at placed (the offset the records before call for, whatever
    // the layout), or the end record, confirmed at i.
    Anchor AnchorAt(size_t i, size_t from, size_t placed)
    {
        if (Lacks(i + 1))
            return {Waiting()};
        if (At(i) == END_RECORD)
            return EndAnchorAt(i);
        if (At(i) != DATA_RECORD)
            return {V_NO};
        if (Lacks(i + HEADER_SIZE))
            return {Waiting()};
        bool withinLength = !lengthKnown || OffsetAt(i) < lengthField;
        if (!FoundAt(i, from) && !(PlacedAt(i, placed) && withinLength))
            return {V_NO};
        size_t end = i + HEADER_SIZE + CountAt(i) + 1;
        if (Lacks(end))
            return {Waiting()};
        Verdict confirmed = ChecksumGoodAt(i) ? V_YES : SuccessorAt(end, OffsetAt(i), CountAt(i));
        return {confirmed, false, OffsetAt(i)};
    }

    // LeaderAt: a sync byte at i after zeros enough for a leader, counted
    // back to from (or, from the head, through the bytes skipped before it):
    // how many zeros; 0 when none begins there.
    size_t LeaderAt(size_t i, size_t from)
    {
        if (At(i) != SYNC_BYTE)
            return 0;
        size_t zeros = 0;
        while (i > from && At(i - 1) == 0x00) {
            zeros++;
            i--;
        }
        if (i == 0)
            zeros += skippedZeros;
        return zeros >= LEADER_INSIDE ? zeros : 0;
    }

    // FaultOf: the record event's fault, for the result.
    void FaultOf(const StreamEvent &record)
    {
        unsigned offset = record.value;
        switch (record.flaw) {
        case FLAW_NONE: break;
        case FLAW_CHECKSUM: RecordFault(1, "record 0x%04X checksum bad", offset); break;
        case FLAW_SIZE: RecordFault(1, "record 0x%04X lost or gained bytes", offset); break;
        case FLAW_HEADER: RecordFault(1, "record 0x%04X header damaged", offset); break;
        }
    }

    // EmitRecord: the record due next, of size data bytes from the window's
    // from on, and the checksum byte after them.
    void EmitRecord(size_t from, size_t size, RecordFlaw flaw)
    {
        StreamEvent record;
        record.part = STREAM_RECORD;
        record.value = static_cast<uint16_t>(carried);
        auto data = window.begin() + static_cast<long>(head + from);
        record.data.assign(data, data + static_cast<long>(size));
        record.count = size;
        record.checksum = At(from + size);
        record.flaw = flaw;
        record.good = flaw == FLAW_NONE;
        FaultOf(record);
        handler(record);
    }

    // Missing: the records from the one due next up to offset (not
    // included) were not found: as many as the length lays out there.
    void Missing(size_t offset)
    {
        StreamEvent event;
        event.part = STREAM_MISSING;
        event.value = static_cast<uint16_t>(carried);
        event.count = (offset - carried + RECORD_SIZE - 1) / RECORD_SIZE;
        handler(event);
        unsigned from = event.value;
        unsigned to = static_cast<unsigned>(carried + (event.count - 1) * RECORD_SIZE);
        if (event.count == 1)
            RecordFault(1, "record 0x%04X missing", from);
        else
            RecordFault(event.count, "records 0x%04X-0x%04X missing", from, to);
    }

    // Passed: the record due next is told of, its place count bytes long.
    void Passed(size_t count)
    {
        carried += count;
        search = SEARCH_NONE;
    }

    // TakeRecord: the record due next, in its place at the head.
    void TakeRecord(size_t count, RecordFlaw flaw)
    {
        EmitRecord(HEADER_SIZE, count, flaw);
        Consume(HEADER_SIZE + count + 1);
        Passed(count);
    }

    // TakeCopy: the record due next, its bytes up to j, where the next record
    // found begins: its place as the length lays it out.
    void TakeCopy(size_t j, RecordFlaw flaw)
    {
        EmitRecord(HEADER_SIZE, j - HEADER_SIZE - 1, flaw);
        Consume(j);
        Passed(ExpectedCount(carried));
    }

    // CutShort: the stream ends at the head, another begun there (its leader
    // of zeros zero bytes skipped before the head): the rest is left over.
    void CutShort(size_t zeros, bool inRecord)
    {
        skipped -= zeros;
        if (skipped == 0)
            skippedZeros = 0;
        FlushSkipped();
        leftover.assign(zeros, 0x00);
        LeaveRest();
        Problem(inRecord ? "cut off in a record" : "cut off before the end record");
        Result();
    }

    // BeginsAnother: a leader found at i of a search from from, zeros long:
    // this stream ends where it starts, with what of it is settled; false
    // when none begins there.
    bool BeginsAnother(size_t i, size_t from)
    {
        size_t zeros = LeaderAt(i, from);
        if (zeros == 0)
            return false;
        size_t inWindow = std::min(zeros, i - from);  // the rest were skipped before the head
        size_t cut = i - inWindow;
        bool inRecord = search == SEARCH_SLIP || search == SEARCH_SHORT;
        if (inRecord && cut >= HEADER_SIZE + CountAt(0) + 1) {
            size_t place = HEADER_SIZE + CountAt(0) + 1;
            TakeRecord(CountAt(0), slipSumsRight ? FLAW_NONE : FLAW_CHECKSUM);
            cut -= place;
            inRecord = false;
        } else if (inRecord) {
            Consume(cut);
            cut = 0;
        }
        SkipBytes(cut);
        CutShort(zeros - inWindow, inRecord);
        return true;
    }

    void StartEndRecord()
    {
        FlushSkipped();
        if (lengthKnown && !missed && carried != lengthField)
            Problem("records hold %zu of %u bytes", carried, static_cast<unsigned>(lengthField));
        search = SEARCH_NONE;
        StartPart(PHASE_END_RECORD, STREAM_AUTOSTART);
    }

    // Reached: an anchor found where the place was lost, now at the head: the
    // records before it are missing (their places as the length lays them
    // out, when the records so far end at such a place), and it is read in
    // its place.
    void Reached(const Anchor &anchor)
    {
        FlushSkipped();
        size_t found = anchor.end ? (lengthKnown ? lengthField : carried) : anchor.offset;
        bool laidOut = !anchor.end || carried % RECORD_SIZE == 0;
        if (found > carried && laidOut) {
            Missing(found);
            missed = true;
            carried = found;
        }
        search = SEARCH_NONE;
        if (anchor.end)
            StartEndRecord();
    }

    // StartSearch: the head is in doubt: a search of kind, from at on.
    bool StartSearch(Search kind, size_t at)
    {
        search = kind;
        searchAt = at;
        return true;
    }

    // ReadInPlace: the header of the record due next stands at the head: the
    // record is taken in its place when what follows it is the next one;
    // otherwise a search of where it ends. False when the bytes in do not
    // settle it yet.
    bool ReadInPlace()
    {
        size_t count = CountAt(0), place = HEADER_SIZE + count + 1;
        if (Lacks(place) && !ended)
            return false;
        if (Lacks(place))
            return StartSearch(SEARCH_SHORT, HEADER_SIZE);
        bool good = ChecksumGoodAt(0);
        Verdict after = SuccessorAt(place, carried, count);
        if (after == V_WAIT)
            return false;
        if (after == V_YES) {
            TakeRecord(count, good ? FLAW_NONE : FLAW_CHECKSUM);
            return true;
        }
        slipSumsRight = good;
        return StartSearch(SEARCH_SLIP, HEADER_SIZE);
    }

    // ReadPlaced: what stands at the head, where the next record or the end
    // record belongs; false when the bytes in do not settle it yet.
    bool ReadPlaced()
    {
        bool endDue = Completes(carried, 0) || carried > 0xFFFF;
        if (Lacks(1))
            return false;
        if (At(0) == END_RECORD && (endDue || !lengthKnown)) {
            StartEndRecord();
            return true;
        }
        if (endDue) {
            search = SEARCH_FREE;
            return true;
        }
        if (Lacks(HEADER_SIZE) && (!ended || At(0) == DATA_RECORD))
            return false;  // at the end: cut off in a record
        if (Lacks(HEADER_SIZE) || !PlacedAt(0, carried))
            return StartSearch(SEARCH_HEADER, 0);
        return ReadInPlace();
    }

    // Successor: the anchor is what follows the record due next, of count
    // data bytes.
    bool Successor(const Anchor &anchor, size_t count)
    {
        if (anchor.end)
            return Completes(carried, count);
        return anchor.offset == carried + count;
    }

    // Near: a record found at j can follow the one at the head, whose place
    // ends at place, after bytes lost or gained.
    bool Near(size_t j, size_t place)
    {
        return j > HEADER_SIZE && j + MOST_SLIP >= place;
    }

    // Settle: a search found anchor at j; the record expected at the head
    // has count data bytes in its place.
    void Settle(const Anchor &anchor, size_t j, size_t count)
    {
        bool near = Near(j, HEADER_SIZE + count + 1);
        if (search == SEARCH_SLIP || search == SEARCH_SHORT) {
            if (Successor(anchor, count) && near)
                TakeCopy(j, FLAW_SIZE);
            else
                TakeRecord(count, slipSumsRight ? FLAW_NONE : FLAW_CHECKSUM);
            return;
        }
        if (!anchor.end && anchor.offset == carried) {
            SkipBytes(j);
            Reached(anchor);
        } else if (Successor(anchor, count) && near) {
            FlushSkipped();
            TakeCopy(j, FLAW_HEADER);
        } else {
            SkipBytes(j);
            Reached(anchor);
        }
    }

    // Searched: a record in doubt at the head (SEARCH_SLIP, SEARCH_SHORT,
    // SEARCH_HEADER): the next record or end record near enough after it, or
    // none. A record cut short by the stream's end is no record, unless the
    // next one starts inside it.
    bool Searched()
    {
        bool cutShort = search == SEARCH_SHORT;
        bool slip = search == SEARCH_SLIP || cutShort;
        size_t count = slip ? CountAt(0) : ExpectedCount(carried);
        size_t place = HEADER_SIZE + count + 1;
        size_t from = slip ? HEADER_SIZE : 0;
        // A record that sums right in its place lost bytes only if the next
        // one starts inside it; bytes after it are bytes between records.
        size_t last = slip && slipSumsRight ? place - 1 : place + MOST_SLIP;
        for (; searchAt <= last && !Lacks(searchAt + 1); searchAt++) {
            if (BeginsAnother(searchAt, from))
                return true;
            Anchor anchor = slip ? AnchorAt(searchAt, carried + 1, carried + count)
                                 : AnchorAt(searchAt, carried, carried);
            if (anchor.verdict == V_WAIT)
                return false;
            if (anchor.verdict == V_YES && cutShort && !(Successor(anchor, count) && Near(searchAt, place)))
                return false;  // cut off in a record
            if (anchor.verdict == V_YES) {
                Settle(anchor, searchAt, count);
                return true;
            }
        }
        if (cutShort || (!ended && searchAt <= last))
            return false;
        // nothing near enough: the record stands as it is in its place, or is lost
        if (slip)
            TakeRecord(count, slipSumsRight ? FLAW_NONE : FLAW_CHECKSUM);
        else
            search = SEARCH_FREE;
        return true;
    }

    // SearchedFree: the next byte skipped, or the record found there.
    bool SearchedFree()
    {
        if (Lacks(1))
            return false;
        if (BeginsAnother(0, 0))
            return true;
        Anchor anchor = AnchorAt(0, carried, carried);
        if (anchor.verdict == V_WAIT)
            return false;
        if (anchor.verdict == V_YES) {
            Reached(anchor);
            return true;
        }
        SkipBytes(1);
        return true;
    }

    // RecordsStep: one step of the records phase; false when it needs bytes.
    bool RecordsStep()
    {
        switch (search) {
        case SEARCH_NONE: return ReadPlaced();
        case SEARCH_SLIP:
        case SEARCH_SHORT:
        case SEARCH_HEADER: return Searched();
        case SEARCH_FREE: return SearchedFree();
        }
        return false;
    }

    // EndRecordStep: the end record's bytes, kept until the trailer tells
    // whether they were its own.
    bool EndRecordStep()
    {
        if (Lacks(END_SIZE))
            return false;
        part.value = static_cast<uint16_t>(At(1) | At(2) << 8);
        part.good = At(3) == Tape_WordChecksum(part.value);
        part.checksum = At(3);
        Consume(END_SIZE);
        endRecord = part;
        trailerZeros = 0;
        StartPart(PHASE_TRAILER, STREAM_TRAILER);
        return true;
    }

    // TellEndRecord: the end record as it was read, its trailer begun as a
    // trailer.
    void TellEndRecord()
    {
        if (!endRecord.good)
            Problem("autostart checksum bad");
        handler(endRecord);
    }

    // EndRecordCut: a sync byte after zeros in the trailer: another stream's
    // leader and sync byte. The end record was cut short, the leader's zeros
    // read as its last bytes (74 00 00 00 reads as autostart 0000, checksum
    // good), so its autostart is unknown; the zeros and the sync byte are the
    // next stream's.
    void EndRecordCut()
    {
        endRecord.good = false;
        endRecord.flaw = FLAW_SIZE;
        handler(endRecord);
        Problem("end record cut");
        leftover.assign(trailerZeros, 0x00);
        leftover.push_back(SYNC_BYTE);
        LeaveRest();
        Result();
    }

    void FeedLeader(uint8_t byte)
    {
        if (byte == 0x00) {
            part.count++;
            return;
        }
        Emit();
        if (byte == SYNC_BYTE) {
            synced = true;
            fed = Avail();
            StartPart(PHASE_NAME, STREAM_NAME);
            return;
        }
        Problem("no sync byte: 0x%02X after the leader", byte);
        phase = PHASE_NO_SYNC;
        Skip(byte);
    }

    void FeedName(uint8_t byte)
    {
        if (byte != 0x00) {
            if (part.text.size() < NAME_KEPT)
                part.text += static_cast<char>(byte);
            part.count++;
            return;
        }
        Emit();
        StartPart(PHASE_LENGTH, STREAM_LENGTH);
    }

    void FeedLength(uint8_t byte)
    {
        field[partBytes++] = byte;
        if (partBytes < 3)
            return;
        part.value = Word();
        part.good = field[2] == Tape_WordChecksum(part.value);
        part.checksum = field[2];
        lengthKnown = part.good;
        lengthField = part.value;
        if (!part.good)
            Problem("length checksum bad");
        Emit();
        carried = 0;
        missed = false;
        search = SEARCH_NONE;
        phase = PHASE_RECORDS;
    }

    void FeedTrailer(uint8_t byte)
    {
        if (byte == SYNC_BYTE && trailerZeros > 0) {
            EndRecordCut();
            return;
        }
        trailerZeros = byte == 0x00 ? trailerZeros + 1 : 0;
        part.count++;
        if (byte != 0x00)
            part.value++;
        if (part.count < static_cast<size_t>(LEADER_SIZE))
            return;
        TellEndRecord();
        if (part.value > static_cast<unsigned>(TRAILER_NOISE))
            Problem("%u trailer bytes not zero", static_cast<unsigned>(part.value));
        Emit();
        LeaveRest();
        Result();
    }

    // FeedNoise: a byte after a leader that ended in another byte than the
    // sync byte: noise, until a sync byte after a zero, as an image's streams
    // begin: the noise ends before those zeros, and they and the sync byte
    // are the next stream's.
    void FeedNoise(uint8_t byte)
    {
        if (byte != SYNC_BYTE || skippedZeros == 0) {
            Skip(byte);
            return;
        }
        size_t zeros = skippedZeros;
        skipped -= zeros;
        FlushSkipped();
        leftover.assign(zeros, 0x00);
        leftover.push_back(SYNC_BYTE);
        LeaveRest();
        Result();
    }

    // FeedByte: a byte of the parts read one byte at a time.
    void FeedByte(uint8_t byte)
    {
        switch (phase) {
        case PHASE_LEADER: FeedLeader(byte); break;
        case PHASE_NAME: FeedName(byte); break;
        case PHASE_LENGTH: FeedLength(byte); break;
        case PHASE_TRAILER: FeedTrailer(byte); break;
        case PHASE_NO_SYNC: FeedNoise(byte); break;
        default: break;
        }
    }

    // Advance: settles what the bytes in allow.
    void Advance()
    {
        for (;;) {
            switch (phase) {
            case PHASE_RECORDS:
                if (!RecordsStep())
                    return;
                break;
            case PHASE_END_RECORD:
                if (!EndRecordStep())
                    return;
                break;
            case PHASE_DONE: return;
            default: {
                if (Lacks(1))
                    return;
                uint8_t byte = At(0);
                Consume(1);
                FeedByte(byte);
                break;
            }
            }
        }
    }

    // SettleShort: the stream ends before its trailer is through: the bytes
    // skipped, and the end record when its trailer had begun.
    void SettleShort()
    {
        FlushSkipped();
        if (phase == PHASE_TRAILER)
            TellEndRecord();
    }

    // EndShort: the stream ends before its trailer is through: the count of
    // a leader or trailer under way, then the damaged result.
    void EndShort()
    {
        if (phase == PHASE_LEADER || phase == PHASE_TRAILER)
            Emit();
        Result();
    }

    void Feed(uint8_t byte)
    {
        if (phase == PHASE_DONE)
            return;
        begun = true;
        fed++;
        window.push_back(byte);
        Advance();
        if (phase != PHASE_DONE && fed >= (synced ? MOST_AFTER_SYNC : MOST_BEFORE_SYNC)) {
            ended = true;
            Advance();
            if (phase == PHASE_DONE)
                return;
            SettleShort();
            Problem(synced ? "over 128 KiB after the sync byte" : "no sync byte in 1 MiB");
            EndShort();
        }
    }

    // CutOff: says where the stream stopped short.
    void CutOff()
    {
        switch (phase) {
        case PHASE_LEADER: Problem(begun ? "no sync byte" : "nothing received"); break;
        case PHASE_NAME: Problem("cut off in the name"); break;
        case PHASE_LENGTH: Problem("cut off in the length"); break;
        case PHASE_RECORDS:
            Problem(Avail() > 0 && At(0) == DATA_RECORD ? "cut off in a record"
                                                        : "cut off before the end record");
            break;
        case PHASE_END_RECORD: Problem("cut off in the end record"); break;
        case PHASE_TRAILER:
            Problem("cut off in the trailer after %zu of %d bytes", part.count, LEADER_SIZE);
            break;
        case PHASE_NO_SYNC:
        case PHASE_DONE: break;
        }
    }

    void Finish()
    {
        if (phase == PHASE_DONE)
            return;
        ended = true;
        Advance();
        if (phase == PHASE_DONE)
            return;
        SettleShort();
        CutOff();
        EndShort();
    }
};

std::string Counted(size_t count, const char *noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

StreamDecoder::StreamDecoder(StreamHandler handler)
    : handler(std::move(handler)), stream(std::make_unique<StreamDecoding>(this->handler))
{
}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::Start()
{
    stream = std::make_unique<StreamDecoding>(handler);
}

void StreamDecoder::Feed(uint8_t byte)
{
    stream->Feed(byte);
}

void StreamDecoder::Finish()
{
    stream->Finish();
}

std::vector<uint8_t> StreamDecoder::TakeLeftover()
{
    std::vector<uint8_t> bytes;
    bytes.swap(stream->leftover);
    return bytes;
}

bool StreamDecoder::Begun() const
{
    return stream->begun;
}

bool StreamDecoder::Synced() const
{
    return stream->synced;
}

bool StreamDecoder::Done() const
{
    return stream->phase == PHASE_DONE;
}

bool StreamDecoder::InRecord() const
{
    return stream->phase == PHASE_RECORDS && stream->Avail() > 0;
}

StreamEvents DecodeStream(const uint8_t *bytes, size_t size, size_t *used)
{
    StreamEvents events;
    StreamDecoder decoder([&events](const StreamEvent &event) { events.push_back(event); });
    size_t n = 0;
    while (n < size && !decoder.Done())
        decoder.Feed(bytes[n++]);
    decoder.Finish();
    *used = n - decoder.TakeLeftover().size();
    return events;
}
