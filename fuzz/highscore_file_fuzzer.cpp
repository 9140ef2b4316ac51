// The highscore file reader on arbitrary bytes. A file it refuses must stay as
// it was; a file it accepts must save, and read back to the same list, and
// save again to the very same bytes. Run it with -close_fd_mask=2: the reader
// explains every refusal on standard error.
#include "highscores.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string filePath()
{
    // tmpfs, where available, keeps each save's fsync from slowing the fuzzer.
    static const std::string path = [] {
        std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        folder += "/highscore_fuzz.XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        return folder + "/highscores.txt";
    }();
    return path;
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool sameEntries(const std::vector<Highscore>& a, const std::vector<Highscore>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].points != b[i].points ||
            std::bit_cast<std::uint64_t>(a[i].seconds) !=
                std::bit_cast<std::uint64_t>(b[i].seconds) ||
            a[i].count != b[i].count || a[i].playedAt != b[i].playedAt) {
            return false;
        }
    }
    return true;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stdout, "highscore_file_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = filePath();
    write(path, data, size);
    const std::string given(reinterpret_cast<const char*>(data), size);

    if (!loadHighscores(path.c_str())) {
        check(highscoreList().empty(), "a refused file added entries");
        check(!saveHighscores(path.c_str()), "a refused file was saved over");
        clearHighscores();
        check(contentOf(path) == given, "a refused file was changed");
        return 0;
    }
    // A copy: clearHighscores below empties the list that highscoreList refers to.
    const std::vector<Highscore> accepted = // NOLINT(performance-unnecessary-copy-initialization)
        highscoreList();
    check(accepted.size() <= kHighscoreListSize, "more entries than the list holds");
    check(saveHighscores(path.c_str()), "an accepted list could not be saved");
    clearHighscores();
    const std::string firstSave = contentOf(path);

    check(loadHighscores(path.c_str()), "a saved list could not be read back");
    check(sameEntries(highscoreList(), accepted), "a saved list read back different");
    check(saveHighscores(path.c_str()), "a read-back list could not be saved");
    clearHighscores();
    check(contentOf(path) == firstSave, "saving twice gave different bytes");
    return 0;
}
