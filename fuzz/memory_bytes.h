// A file's bytes held in memory, read the way the item rules read a file, for
// the fuzz targets that compare what a real file gives with the same bytes
// read straight from memory.
#pragma once

#include <cstddef>
#include <string_view>

#include "sys/item_gather.h"

namespace kestin::fuzz {

/// The bytes up to the first Ctrl-Z (where reading a text file ends), with one
/// byte of put-back.
class MemoryBytes : public ItemByteSource {
public:
    explicit MemoryBytes(std::string_view data) : data_(data.substr(0, data.find('\x1A'))) {}
    int next() override { return at_ < data_.size() ? static_cast<unsigned char>(data_[at_++]) : -1; }
    void putBack() override { --at_; }

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

}  // namespace kestin::fuzz
