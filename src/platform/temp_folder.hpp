#pragma once

// The process's own folder for temporary files (working copies of restores,
// uploads, the copies a backup makes on the way): one folder per process,
// named with its id, under a folder of the data directory. A process that
// ends without removing its folder (killed, or a power cut) leaves it to the
// next start, which removes the folders of every process that has ended.

#include <memory>
#include <string>

namespace qv::platform {

class ProcessTempFolder {
public:
    // Removes the folders under `root` of processes that have ended, then
    // makes this process's own and holds its lock. Throws base::Error when
    // the folder cannot be made.
    static std::unique_ptr<ProcessTempFolder> Open(const std::string& root);
    // Removes the folder with what it holds.
    ~ProcessTempFolder();
    ProcessTempFolder(const ProcessTempFolder&) = delete;
    ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // How many folders of ended processes the opening removed.
    int Swept() const { return swept_; }

private:
    ProcessTempFolder(std::string path, int lock, int swept)
        : path_(std::move(path)), lock_(lock), swept_(swept) {}

    std::string path_;
    int lock_;
    int swept_;
};

// Removes the folders under `root` whose process has ended (its lock is
// free); returns how many went.
int SweepEndedTempFolders(const std::string& root);

}  // namespace qv::platform
