#include "package/byte_stream.h"

void bounded_file_source::read(void* buffer, size_t& length)
{
    if (!file_ || delivered_ >= limit_) {
        length = 0;
        return;
    }
    int64_t left = limit_ - delivered_;
    size_t want = length < static_cast<uint64_t>(left) ? length : static_cast<size_t>(left);
    size_t got = want ? std::fread(buffer, 1, want, file_) : 0;
    if (got < want)
        cut_short_ = true;
    delivered_ += static_cast<int64_t>(got);
    length = got;
}

file_sink::~file_sink()
{
    close();
}

void file_sink::write(const void* data, size_t length)
{
    if (!file_ || length == 0)
        return;
    if (std::fwrite(data, 1, length, file_) != length)
        failed_ = true;
}

bool file_sink::close()
{
    if (file_) {
        if (std::fclose(file_) != 0)
            failed_ = true;
        file_ = nullptr;
    }
    return !failed_;
}
