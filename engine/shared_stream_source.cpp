#include "engine/shared_stream_source.h"

#include <algorithm>

#include <curl/curl.h>

#include "engine/ftp_upload_engine.h"
#include "transfer/text_bytes.h"

int UploadChunkSize(int kib_per_s)
{
    if (kib_per_s <= 12)
        return 1024;
    if (kib_per_s <= 24)
        return 4096;
    return 8192;
}

size_t CReadPacer::NextSize(size_t asked, int kib_per_s, Clock::time_point now)
{
    const size_t floor = static_cast<size_t>(UploadChunkSize(kib_per_s));
    // A read that comes this long after the one before finds a transfer that was held (a pause, a
    // slow link, a stall): what was measured before says nothing about now.
    const bool held = size != 0 && now - last_read > kPaceReadTime * 5;
    last_read = now;
    if (size == 0 || held || (kib_per_s > 0 && kib_per_s <= 12)) {
        size = floor;
        window_start = now;
        window_bytes = 0;
    } else if (now - window_start >= kPacePeriod) {
        const double seconds = std::chrono::duration<double>(now - window_start).count();
        const double in_read_time =
            static_cast<double>(window_bytes) / seconds * std::chrono::duration<double>(kPaceReadTime).count();
        const double grown = static_cast<double>(size) * kPaceGrowth;
        size = static_cast<size_t>(std::max(static_cast<double>(floor), std::min(in_read_time, grown)));
        window_start = now;
        window_bytes = 0;
    }
    size = std::max(size, floor);
    return std::min(size, asked);
}

CSharedStreamSource::CSharedStreamSource(CFTPUploadManager* manager, CFTPThread* thread, int size, const wxString& path,
                                         int journal_index, bool wake_early, bool counts)
    : manager(manager), thread(thread), index(thread->GetIndex()), size(size), path(path), journal_index(journal_index),
      wake_early(wake_early), counts(counts), pacer(CReadPacer::Clock::now())
{
}

bool CSharedStreamSource::Prefetch()
{
    if (started || !counts || wake_early)
        return stream_error.empty();
    thread->WaitReadToken();
    started = true;
    if (manager->IsFinishing())
        return false;
    manager->BecomeReader(index);
    if (!Position())
        return false;
    bytes.resize(static_cast<size_t>(std::max(size, 0)));
    size_t have = 0;
    while (have < bytes.size()) {
        const size_t n = stream->read(&bytes[have], bytes.size() - have);
        if (n == 0) {
            stream_error = stream->Failed() ? TextFromBytes(stream->Error())
                                            : wxString("the entry's data ends before its size");
            return false;
        }
        have += n;
    }
    prefetched = true;
    finished = true;
    manager->PassReadToken(index, true);
    return true;
}

void CSharedStreamSource::SetJournalIndex(int index_in_journal)
{
    journal_index = index_in_journal;
    if (prefetched)
        thread->HoldCount(size, path, journal_index);
}

size_t CSharedStreamSource::Read(void* buffer, size_t item_size, size_t count)
{
    if (prefetched) {
        if (manager->IsFinishing()) {
            manager->Log(wxString::Format("Thread %i is aborting its read op (path %s)\n", index, path));
            return CURL_READFUNC_ABORT;
        }
        // From memory, as much as libcurl takes: the pacer sizes reads of the shared stream,
        // which this file's bytes have left already.
        const size_t n = std::min(item_size * count, bytes.size() - handed);
        if (handed + n >= bytes.size() && !HoldEnd())
            return CURL_READFUNC_ABORT;
        std::copy(bytes.data() + handed, bytes.data() + handed + n, static_cast<char*>(buffer));
        handed += n;
        consumed += static_cast<int>(n);
        return n;
    }
    if (finished)
        return 0;
    if (!started) {
        thread->WaitReadToken();
        started = true;
        manager->BecomeReader(index);
    }
    // A pause holds the reads as well as the progress calls, so that nothing more of the file is
    // read or sent once the gate is closed, whatever the size of the reads.
    manager->PassPauseGate();
    if (manager->IsFinishing()) {
        manager->Log(wxString::Format("Thread %i is aborting its read op (path %s)\n", index, path));
        return CURL_READFUNC_ABORT;
    }
    if (!Position())
        return CURL_READFUNC_ABORT;
    const size_t want = pacer.NextSize(item_size * count, manager->GetSpeed(), CReadPacer::Clock::now());
    const size_t n = want ? stream->read(buffer, want) : 0;
    pacer.Took(n);
    if (n == 0 && want != 0 && (stream->Failed() || consumed < size)) {
        stream_error = stream->Failed() ? TextFromBytes(stream->Error())
                                        : wxString("the entry's data ends before its size");
        return CURL_READFUNC_ABORT;
    }
    consumed += static_cast<int>(n);
    if (wake_early && !woke_next && consumed + kLargeUploadFile > size) {
        manager->WakeNext(index);
        woke_next = true;
    }
    // libcurl asks for nothing beyond the declared size, so the end of the data is reached
    // either by a read that returns 0 or by the last byte of the size.
    if (counts && !finished && (n == 0 || consumed >= size))
        Finish();
    if (finished && !HoldEnd())
        return CURL_READFUNC_ABORT;
    return n;
}

bool CSharedStreamSource::HoldEnd()
{
    if (held || !manager->ReadingAhead())
        return true;
    held = true;
    // The last bytes end the transfer, and the file is whole on the server then: not before the
    // package is known good. A package found damaged meanwhile ends the pass.
    if (manager->WaitFirstReading())
        return true;
    manager->Log(wxString::Format("Thread %i is aborting its read op (path %s)\n", index, path));
    return false;
}

bool CSharedStreamSource::Complete()
{
    if (prefetched)
        thread->ReleaseCount();
    if (!counts || finished)
        return stream_error.empty();
    if (!started) {
        thread->WaitReadToken();
        started = true;
        if (manager->IsFinishing())
            return false;
        manager->BecomeReader(index);
    }
    if (!Position())
        return false;
    manager->SkipCurrentEntry();
    if (wake_early && !woke_next) {
        manager->WakeNext(index);
        woke_next = true;
    }
    Finish();
    return true;
}

bool CSharedStreamSource::Position()
{
    if (positioned)
        return stream != nullptr;
    positioned = true;
    stream = manager->PositionStream(path, stream_error);
    return stream != nullptr;
}

void CSharedStreamSource::Finish()
{
    manager->CountProgress(size, path, journal_index);
    finished = true;
    manager->PassReadToken(index);
}
