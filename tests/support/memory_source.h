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
    explicit MemorySource(std::string bytes, size_t chunk = 1 << 20) : bytes_(std::move(bytes)), chunk_(chunk) {}
    int BytesConsumed() override { return int(pos_); }
    size_t Read(void* buffer, size_t size, size_t count) override
    {
        size_t n = std::min({size * count, bytes_.size() - pos_, chunk_});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    size_t chunk_;
    size_t pos_ = 0;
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
