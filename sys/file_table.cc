#include "sys/file_table.h"

#include <string>


namespace kestin {

FileTable::FileTable() = default;
FileTable::~FileTable() = default;

void releaseFiles(FileTable& table, HostFs* fs) {
    for (auto& file : table.files) {
        if (fs != nullptr && file->fd >= 0) fs->close(file->fd);
    }
    table.files.clear();
}

bool isHostFileOpen(const std::string& hostPath, const HostFileInfo& info) {
    for (const auto& entry : currentFileTable().files) {
        if (entry->isSameFile(hostPath, &info)) return true;
    }
    return false;
}

}  // namespace kestin
