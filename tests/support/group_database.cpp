#include "support/group_database.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

struct Database {
    bool bound = false;
    std::string folder;
    std::string passwd; // the machine's, as it was
    std::string group;
    struct User {
        std::string name;
        bool machines = false; // the machine has it: its own line stays
        std::vector<gid_t> groups;
        bool written = false;
    };
    std::map<uid_t, User> users;
};

Database& database()
{
    static Database instance; // one per test process, as its mount namespace is
    return instance;
}

std::string contentsOf(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The machine's lines, then the tests' users; a group the machine has gets
// the tests' members at the end of its line.
void writeFiles(const Database& db)
{
    std::ostringstream passwd;
    passwd << db.passwd;
    std::map<gid_t, std::vector<std::string>> members;
    for (const auto& [id, user] : db.users) {
        if (!user.machines) {
            passwd << user.name << ":x:" << id << ':' << id << "::/nonexistent:/bin/false\n";
            members.try_emplace(id);
        }
        for (const gid_t group : user.groups) {
            members[group].push_back(user.name);
        }
    }
    std::ostringstream group;
    std::set<gid_t> written;
    std::istringstream lines(db.group);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        const std::size_t third = line.find(':', second + 1);
        const char* number = line.c_str() + second + 1;
        char* end = nullptr;
        const gid_t id =
            third != std::string::npos ? static_cast<gid_t>(std::strtoul(number, &end, 10)) : 0;
        const bool parsed = end != nullptr && end != number && *end == ':';
        if (parsed && members.contains(id)) {
            written.insert(id);
            for (const std::string& name : members[id]) {
                line += (line.back() == ':' ? "" : ",") + name;
            }
        }
        group << line << '\n';
    }
    for (const auto& [id, names] : members) {
        if (written.contains(id)) {
            continue;
        }
        group << "group" << id << ":x:" << id << ':';
        for (std::size_t at = 0; at < names.size(); ++at) {
            group << (at == 0 ? "" : ",") << names[at];
        }
        group << '\n';
    }
    // In place: the bind mounts hold these very files.
    std::ofstream(db.folder + "/passwd", std::ios::trunc) << passwd.str();
    std::ofstream(db.folder + "/group", std::ios::trunc) << group.str();
}

std::string bind(Database& db)
{
    if (::geteuid() != 0) {
        return "only root can give the tests a group database of their own";
    }
    std::string pattern = "/tmp/group-database-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::string("no folder for it: ") + std::strerror(errno);
    }
    db.folder = pattern;
    db.passwd = contentsOf("/etc/passwd");
    db.group = contentsOf("/etc/group");
    writeFiles(db);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((db.folder + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((db.folder + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
        return std::string("no mount namespace of the tests' own: ") + std::strerror(errno);
    }
    // The copies are bound now; their names are not needed to change them.
    db.bound = true;
    return {};
}

} // namespace

std::string putInGroupDatabase(uid_t user, const std::vector<gid_t>& groups)
{
    Database& db = database();
    if (!db.bound) {
        if (std::string why = bind(db); !why.empty()) {
            return why;
        }
    }
    auto known = db.users.find(user);
    if (known == db.users.end()) {
        Database::User added;
        const struct passwd* machines = ::getpwuid(user);
        added.machines = machines != nullptr;
        added.name = added.machines ? machines->pw_name : "player" + std::to_string(user);
        known = db.users.emplace(user, std::move(added)).first;
    }
    // Rewritten only when it changes: games of other tests' players read it
    // meanwhile, and a file rewritten in place is empty for a moment.
    if (known->second.groups != groups || !known->second.written) {
        known->second.groups = groups;
        known->second.written = true;
        writeFiles(db);
    }
    return {};
}
