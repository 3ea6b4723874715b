// Upload sources and listeners for transfer tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/transfer_session.h"

// Hands out bytes from memory, at most chunk bytes a call.
class MemorySource : public CUploadSource {
public:
    explicit MemorySource(std::string bytes, size_t chunk = 1 << 20) : bytes(std::move(bytes)), chunk(chunk) {}
    int BytesConsumed() override { return int(pos); }
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        size_t n = std::min({size * count, bytes.size() - pos, chunk});
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        return n;
    }

private:
    std::string bytes;
    size_t chunk;
    size_t pos = 0;
};

// Records every progress call; answers stop_after calls with "stop" (never when negative).
class RecordingTransferListener : public CTransferListener {
public:
    struct Call {
        double dltotal, dlnow, ultotal, ulnow;
        wxString file;
        int file_no, file_count;
    };
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& file,
                            int file_no, int file_count) override
    {
        calls.push_back(Call{dltotal, dlnow, ultotal, ulnow, file, file_no, file_count});
        return stop_after >= 0 && int(calls.size()) > stop_after;
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}

    std::vector<Call> calls;
    int stop_after = -1;
};
