#include "netconfig/unbound_controller.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/program_log.h"
#include "foundation/system_helpers.h"
#include "foundation/text_convert.h"
#include "platform/atomic_file.h"
#include "platform/capabilities.h"

namespace fs = std::filesystem;

namespace {

// File names inside the resolver folder; the forward-zone files sit in its kZoneFolder subfolder,
// and kZoneUnsynced marks a forward-zone file whose data may not yet be on disk.
constexpr const char* kServiceTemplate = "template-service.conf";
constexpr const char* kServiceConf = "service.conf";
constexpr const char* kZoneFolder = "forward-zone";
constexpr const char* kZoneConf = "forward-zone.conf";
constexpr const char* kZoneUnsynced = "forward-zone.conf.unsynced";
constexpr const char* kStateFile = "unbound.state";

// kStartTimeoutMs bounds Start's wait for a working resolver; kStopGraceMs is how long a SIGTERM
// gets before SIGKILL, and in EndForeignProcess also how long the SIGKILL gets to take effect.
constexpr int kStartTimeoutMs = 5000;
constexpr int kStopGraceMs = 2000;

void Log(const std::string& text) {
    AppendToProgramLogOrStderr("[CUnboundController] " + text);
}

// One substitution: every occurrence of `name` is replaced by `value`; both views must outlive the
// filler that holds them.
struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// Bytes read from a template per piece, and the output size at which filled text is handed to the
// writer.
constexpr size_t kFillPiece = 256 * 1024;

// Fills every placeholder of `fills` in one pass over a template read a piece
// at a time: forward-zone templates run to megabytes with tens of thousands
// of placeholders, and are never held whole. All names begin with "<@-"; a
// value is never searched again, so a folder name that happens to hold a
// placeholder stays as it is.
class TemplateFiller {
public:
    explicit TemplateFiller(std::initializer_list<Placeholder> fills) : fills_(fills) {
        // longest_ is the longest name and sets how much of a piece's end Fill holds back; it
        // starts at 3, the length of the "<@-" mark.
        for (const Placeholder& f : fills_) longest_ = std::max(longest_, f.name.size());
    }

    // Appends `text` to `out` with its placeholders filled and returns how
    // much of it was used: all of it when `last`, else all but a tail that
    // may be the start of a placeholder cut by the piece's end.
    size_t Fill(std::string_view text, bool last, std::string* out) const {
        static constexpr std::string_view kMark = "<@-";
        // Example: with longest_ 19 and a 1000-byte piece that is not last, limit is 982; a
        // placeholder starting at 981 still ends inside the piece, while one at 982 might be cut,
        // so the 18 bytes from 982 on wait for the next piece.
        size_t limit = last ? text.size() : (text.size() >= longest_ ? text.size() - longest_ + 1 : 0);
        size_t pos = 0;
        size_t at = text.find(kMark);
        while (at != std::string_view::npos && at < limit) {
            const Placeholder* hit = nullptr;
            for (const Placeholder& f : fills_) {
                // The first name matching at this mark wins, so when one name is a prefix of
                // another, the order of `fills` decides.
                if (text.compare(at, f.name.size(), f.name) == 0) {
                    hit = &f;
                    break;
                }
            }
            if (!hit) {
                // A mark that starts no known name is kept as text, and the search resumes one
                // byte on.
                at = text.find(kMark, at + 1);
                continue;
            }
            out->append(text.substr(pos, at - pos));
            out->append(hit->value);
            // pos can pass limit when a placeholder found before limit runs beyond it; the return
            // value then counts those bytes as used.
            pos = at + hit->name.size();
            at = text.find(kMark, pos);
        }
        // Text after the last replacement is copied only up to limit; the rest stays for the next
        // call.
        if (pos < limit) {
            out->append(text.substr(pos, limit - pos));
            pos = limit;
        }
        return pos;
    }

private:
    std::vector<Placeholder> fills_;
    size_t longest_ = 3;
};

std::string FillTemplate(std::string_view text, std::initializer_list<Placeholder> fills) {
    std::string out;
    // Extra room so output somewhat longer than the template needs no reallocation.
    out.reserve(text.size() + text.size() / 4);
    TemplateFiller(fills).Fill(text, true, &out);
    return out;
}

// The template's text, or empty when it is missing or empty.
std::string ReadTemplate(const fs::path& path) {
    std::string data;
    if (!ReadWholeFile(path, &data)) return {};
    return data;
}

// Appends up to a piece of `in` to `piece`; false at the end of the file.
bool ReadPiece(std::FILE* in, std::string* piece) {
    size_t had = piece->size();
    // Grows the string by a full piece for fread to write into, then shrinks it to what was read,
    // so bytes held from the previous call stay in front.
    piece->resize(had + kFillPiece);
    size_t got = std::fread(piece->data() + had, 1, kFillPiece, in);
    piece->resize(had + got);
    // Zero bytes means end of file or a read error; callers tell the two apart with ferror.
    return got > 0;
}

// The rest of the template `in` (its first bytes already in `piece`),
// filled, into `writer`; false when a read or a write failed.
bool FillInto(std::FILE* in, std::string* piece, const TemplateFiller& filler, AtomicFileWriter* writer) {
    std::string out;
    out.reserve(kFillPiece + kFillPiece / 2);
    for (;;) {
        // The piece keeps the tail Fill held back and each read appends after it, so a placeholder
        // split between two reads is matched whole.
        bool last = !ReadPiece(in, piece);
        if (std::ferror(in)) return false;
        piece->erase(0, filler.Fill(*piece, last, &out));
        // Filled output goes to the writer in batches of at least kFillPiece bytes, plus whatever
        // remains at the end.
        if (last || out.size() >= kFillPiece) {
            if (!writer->Write(out)) return false;
            out.clear();
        }
        if (last) return true;
    }
}

bool Exists(const fs::path& p) {
    // The error_code overloads keep filesystem errors from throwing: an error reads as absent here
    // and is ignored in Remove.
    std::error_code ec;
    return fs::exists(p, ec);
}

void Remove(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool HasQuoteOrBreak(std::string_view s) {
    return s.find_first_of("\"\r\n") != std::string_view::npos;
}

// Empty, or a dotted IPv4 address the resolver will send queries to.
bool IsForwardAddress(const std::string& a) {
    // Empty is allowed because an empty secondary falls back to its primary when the files are
    // filled; loopback addresses are refused.
    return a.empty() || (IsValidIPv4(a) && !IsLoopbackText(Utf8ToWideString(a)));
}

// ---- The state file: which resolver a run started ----

// Start time of a process in clock ticks since boot (field 22 of its stat
// file), which tells a process from a later one that reuses its id; 0 when
// it is gone.
unsigned long long ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    // The command name in parentheses may itself hold spaces or ')', so fields are taken after the
    // last ')'; the +2 skips the ") " before the state field.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    // Fields from the state (3rd) on; the start time is the 22nd.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && field == "Z") return 0;  // ended, waiting to be reaped
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// What the state file holds: pid, start time and executable path, which together identify one
// process across pid reuse.
struct ResolverRecord {
    pid_t pid = -1;
    unsigned long long start_time = 0;
    fs::path exe;
};

// Called once the child has executed the resolver, so that /proc shows it.
bool WriteRecord(const fs::path& file, pid_t pid) {
    fs::path exe = GetProcessExePath(pid);
    unsigned long long started = ProcessStartTime(pid);
    // Either value missing means /proc did not show the process, and no record is written.
    if (exe.empty() || started == 0) return false;
    // After a system crash the process it names is gone: never worth a wait for the disk.
    return WriteFileAtomicallyUnsynced(
        file, std::to_string(pid) + " " + std::to_string(started) + " " + exe.string() + "\n");
}

bool ReadRecord(const fs::path& file, ResolverRecord* r) {
    std::string text;
    if (!ReadWholeFile(file, &text)) return false;
    std::istringstream in(text);
    long pid = 0;
    // pid 1 and below are refused, so a record can never make EndForeignProcess signal init, the
    // caller's process group or every process, as kill does for 1, 0 and -1.
    if (!(in >> pid >> r->start_time) || pid <= 1) return false;
    std::string exe;
    // Skips the single space after the start time; getline then takes the rest of the line, so a
    // path holding spaces is read whole.
    in.get();
    if (!std::getline(in, exe) || exe.empty()) return false;
    r->pid = static_cast<pid_t>(pid);
    r->exe = exe;
    return true;
}

// The recorded process, only while it is still that process.
bool IsRecordedProcess(const ResolverRecord& r) {
    // All three must match: a zero start time never does, and a reused pid fails on its start time
    // or executable.
    return r.start_time != 0 && ProcessStartTime(r.pid) == r.start_time && GetProcessExePath(r.pid) == r.exe;
}

// ---- Whether our child serves 127.0.0.1:53 ----

// Socket inodes of the UDP sockets bound to 127.0.0.1:53 in the process's
// network namespace.
std::set<std::string> LoopbackDnsSocketInodes(pid_t pid) {
    std::set<std::string> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/udp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
        // Lines with too few fields are skipped; the inode is the tenth field.
        if (!(f >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode))
            continue;
        if (local == "0100007F:0035") out.insert(inode);
    }
    return out;
}

// Whether the process itself holds the socket that 127.0.0.1:53 reaches, so
// that an answer cannot come from someone else's server.
bool OwnsLoopbackDnsSocket(pid_t pid) {
    std::set<std::string> inodes = LoopbackDnsSocketInodes(pid);
    // Without such a socket in the namespace there is nothing to look for among the descriptors.
    if (inodes.empty()) return false;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char target[128];
        std::string link = dir + "/" + e->d_name;
        // readlink does not terminate the text, so only its returned length is used.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string_view t(target, static_cast<size_t>(n));
        // A socket descriptor's link reads "socket:[inode]"; the size check needs at least one
        // character between the brackets, and the inode is looked up in the loopback DNS set.
        if (t.size() > 9 && t.substr(0, 8) == "socket:[" && t.back() == ']' &&
            inodes.count(std::string(t.substr(8, t.size() - 9)))) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

bool ResolverAnswersLocalhost(int timeoutMs) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A random query id, so a late reply to an earlier probe is not taken for this one's answer.
    uint16_t id = static_cast<uint16_t>(std::random_device{}());
    const unsigned char query[] = {static_cast<unsigned char>(id >> 8),
                                   static_cast<unsigned char>(id & 0xff),
                                   0x01,
                                   0x00,  // recursion desired
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,  // one question
                                   9,
                                   'l',
                                   'o',
                                   'c',
                                   'a',
                                   'l',
                                   'h',
                                   'o',
                                   's',
                                   't',
                                   0,
                                   0,
                                   1,
                                   0,
                                   1};  // A, IN
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, query, sizeof query, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof query)) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The time left is recomputed each round, so replies skipped for a wrong id never
            // stretch the wait past timeoutMs.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            unsigned char reply[512];
            ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n < 0) break;  // refused: nobody listens
            // Shorter than a DNS header or carrying another id: ignored, and the wait goes on.
            if (n < 12 || reply[0] != query[0] || reply[1] != query[1]) continue;
            bool isAnswer = (reply[2] & 0x80) != 0;
            int rcode = reply[3] & 0x0f;
            int answers = (reply[6] << 8) | reply[7];
            // Success needs the response bit, no error code and at least one answer record; a
            // reply that refuses the name counts as failure.
            ok = isAnswer && rcode == 0 && answers > 0;
            break;
        }
    }
    close(fd);
    return ok;
}

namespace {

// Ends a process that is not our child: SIGTERM, then SIGKILL; waits until it is gone.
void EndForeignProcess(const ResolverRecord& r) {
    // The process is not ours to reap, so its end is seen through IsRecordedProcess polled every
    // 10 ms; each of the two phases waits up to kStopGraceMs.
    kill(r.pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    while (IsRecordedProcess(r) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (IsRecordedProcess(r)) KillProcessById(r.pid);
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    while (IsRecordedProcess(r) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

CUnboundController::~CUnboundController() {
    // The child is ended before the sync thread is joined; a std::thread still joinable at
    // destruction would terminate the program.
    KillAll();
    FinishZoneSync();
}

void CUnboundController::FinishZoneSync() {
    // Waits for a background sync started by GenerateForwardZoneConf; does nothing when none was
    // started or it was already joined.
    if (zoneSync_.joinable()) zoneSync_.join();
}

fs::path CUnboundController::ServiceConfPath() const {
    // Each path is empty until SetBaseDirectory has set folder_.
    return folder_.empty() ? fs::path() : folder_ / kServiceConf;
}

fs::path CUnboundController::ForwardZoneConfPath() const {
    return folder_.empty() ? fs::path() : folder_ / kZoneFolder / kZoneConf;
}

fs::path CUnboundController::ResolverPath() const {
    return folder_.empty() ? fs::path() : folder_ / kResolverExeName;
}

int CUnboundController::SetBaseDirectory(const std::wstring& programFolder) {
    // Returns 0 on refusal and leaves folder_ unchanged.
    if (programFolder.empty()) return 0;
    fs::path folder = WideToPath(programFolder) / "unbound";
    // The folder is written into service.conf through <@-directory-@>, where a quote or line break
    // would change that file's text beyond the value.
    if (HasQuoteOrBreak(folder.string())) {
        Log("refused the folder " + folder.string() + ": it holds a quote or a line break");
        return 0;
    }
    CNamedLockGuard guard(&lock_);
    folder_ = folder;
    // service.conf names paths in the old folder, so it is dropped; DeleteServiceConf takes lock_
    // again, so the lock must let the thread that holds it take it again.
    DeleteServiceConf();
    return 1;
}

int CUnboundController::SetForwardAddresses(const std::wstring& remotePrimary,
                                            const std::wstring& remoteSecondary,
                                            const std::wstring& domesticPrimary,
                                            const std::wstring& domesticSecondary) {
    // All four are checked before any is stored, so one refused value leaves the earlier set in
    // place.
    std::string values[4] = {WideToAnsiString(remotePrimary), WideToAnsiString(remoteSecondary),
                             WideToAnsiString(domesticPrimary), WideToAnsiString(domesticSecondary)};
    for (const std::string& v : values) {
        if (!IsForwardAddress(v)) {
            Log("refused the forward address \"" + v + "\"");
            return 0;
        }
    }
    CNamedLockGuard guard(&lock_);
    // Any change deletes both files, since the remote addresses go into service.conf and the
    // domestic ones into the forward-zone file; setting the same values again keeps both.
    bool changed = values[0] != remote_primary_ || values[1] != remote_secondary_ ||
                   values[2] != domestic_primary_ || values[3] != domestic_secondary_;
    remote_primary_ = values[0];
    remote_secondary_ = values[1];
    domestic_primary_ = values[2];
    domestic_secondary_ = values[3];
    if (changed) {
        DeleteServiceConf();
        DeleteForwardZoneConf();
    }
    return 1;
}

int CUnboundController::SetForwardZoneTemplate(const std::wstring& fileName) {
    // An empty name keeps the current template and counts as success.
    if (fileName.empty()) return 1;
    std::string name = WideToUtf8String(fileName);
    // The name must be a plain entry of the forward-zone folder: no '/', no "." or "..", and no
    // NUL, quote or line break.
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || HasQuoteOrBreak(name)) {
        Log("refused the forward-zone template name \"" + name + "\"");
        return 0;
    }
    CNamedLockGuard guard(&lock_);
    if (fileName != zone_template_) {
        zone_template_ = fileName;
        DeleteForwardZoneConf();
    }
    return 1;
}

int CUnboundController::GenerateForwardZoneConf() {
    CNamedLockGuard guard(&lock_);
    // A template, a folder and a domestic primary are all needed; any missing gives 0.
    if (zone_template_.empty() || folder_.empty() || domestic_primary_.empty()) return 0;
    // A sync still running is joined first, so its removal of the old marker cannot land after a
    // new marker is written.
    FinishZoneSync();
    fs::path out = ForwardZoneConfPath();
    fs::path unsynced = folder_ / kZoneFolder / kZoneUnsynced;
    // A present file with no marker was synced and is reused; a marker left over, as after a crash
    // before its sync ended, forces a rebuild.
    if (Exists(out) && !Exists(unsynced)) return 1;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        std::fopen((folder_ / kZoneFolder / WideToPath(zone_template_)).c_str(), "rb"), &std::fclose);
    std::string piece;
    // A missing, empty or unreadable template leaves piece empty.
    if (in && (!ReadPiece(in.get(), &piece) || std::ferror(in.get()))) piece.clear();
    // With no template text, an existing file is kept and counts as success.
    if (piece.empty()) return Exists(out) ? 1 : 0;
    const std::string& secondary = domestic_secondary_.empty() ? domestic_primary_ : domestic_secondary_;
    TemplateFiller filler({{"<@-forward-addr1-@>", domestic_primary_}, {"<@-forward-addr2-@>", secondary}});
    // Without the marker the file is synced before it is used, as any other.
    bool marked = WriteFileAtomically(unsynced, "");
    AtomicFileWriter writer;
    // The marker exists before the new file appears, so a crash before the sync ends leaves it
    // behind and the next call rebuilds the file.
    bool written = writer.Open(out) && FillInto(in.get(), &piece, filler, &writer) && writer.Commit(!marked);
    // The template is closed before any sync thread starts.
    in.reset();
    if (!written) {
        Log("cannot write " + out.string());
        if (marked) Remove(unsynced);
    } else if (marked) {
        // The lambda captures copies of both paths, so the thread needs nothing from this object;
        // the marker is removed only after file and folder are synced, and stays when the sync
        // fails.
        auto sync = [out, unsynced] {
            if (SyncFileAndFolder(out)) Remove(unsynced);
        };
        try {
            zoneSync_ = std::thread(sync);
        } catch (const std::system_error&) {
            sync();  // no thread to spare: the start waits for the disk
        }
    }
    return Exists(out) ? 1 : 0;
}

int CUnboundController::GenerateServiceConf() {
    CNamedLockGuard guard(&lock_);
    // service.conf needs the folder and a remote primary; an existing file is reused as it is.
    if (folder_.empty() || remote_primary_.empty()) return 0;
    fs::path out = ServiceConfPath();
    if (Exists(out)) return 1;
    std::string text = ReadTemplate(folder_ / kServiceTemplate);
    if (text.empty()) return 0;
    const std::string directory = folder_.string();
    // The forward-zone file's path is written into service.conf, so the resolver reads the file
    // GenerateForwardZoneConf produced.
    const std::string zoneFile = ForwardZoneConfPath().string();
    text = FillTemplate(text, {{"<@-directory-@>", directory},
                               {"<@-forward-addr1-@>", remote_primary_},
                               {"<@-forward-addr2-@>", remote_secondary_.empty() ? remote_primary_ : remote_secondary_},
                               {"<@-forward-zone-file-@>", zoneFile}});
    // Deleted at every program start, so never relied on after a system crash.
    if (!WriteFileAtomicallyUnsynced(out, text)) {
        Log("cannot write " + out.string());
        return 0;
    }
    return 1;
}

int CUnboundController::GenerateConfigFiles() {
    // The forward-zone file comes first; when it cannot be made, service.conf is not attempted.
    if (!GenerateForwardZoneConf()) return 0;
    return GenerateServiceConf();
}

int CUnboundController::FilesExist() const {
    if (folder_.empty()) return 0;
    // 1 only when the resolver executable and both generated files are present.
    return Exists(ResolverPath()) && Exists(ServiceConfPath()) && Exists(ForwardZoneConfPath()) ? 1 : 0;
}

void CUnboundController::DeleteServiceConf() {
    CNamedLockGuard guard(&lock_);
    if (!folder_.empty()) Remove(ServiceConfPath());
}

void CUnboundController::DeleteForwardZoneConf() {
    CNamedLockGuard guard(&lock_);
    FinishZoneSync();
    if (folder_.empty()) return;
    Remove(ForwardZoneConfPath());
    Remove(folder_ / kZoneFolder / kZoneUnsynced);
}

bool CUnboundController::ChildAlive() {
    // Callers hold lock_; child_ at or below zero means no child is tracked.
    if (child_ <= 0) return false;
    int status = 0;
    // A zero timeout only polls: true means the child ended and was collected, so its pid and
    // state file are dropped at once.
    if (WaitProcess(child_, 0, &status)) {
        Log("the resolver (pid " + std::to_string(child_) + ") has ended");
        child_ = -1;
        Remove(folder_ / kStateFile);
        return false;
    }
    return true;
}

pid_t CUnboundController::GetChildPid() {
    CNamedLockGuard guard(&lock_);
    return ChildAlive() ? child_ : -1;
}

void CUnboundController::EndChild() {
    // Only the tracked child; its state file is handled by EndLeftoverResolver in KillAll.
    if (child_ <= 0) return;
    kill(child_, SIGTERM);
    // After kStopGraceMs the child is killed and waited for without a limit, so it is always
    // collected before child_ is cleared.
    if (!WaitProcess(child_, kStopGraceMs, nullptr)) {
        KillProcessById(child_);
        WaitProcess(child_, -1, nullptr);
    }
    child_ = -1;
}

int CUnboundController::EndLeftoverResolver(const fs::path& unboundFolder) {
    // Works on any folder passed in, not only folder_, and takes no lock.
    fs::path state = unboundFolder / kStateFile;
    ResolverRecord r;
    // An unreadable or malformed record names no process, so it is only removed.
    if (!ReadRecord(state, &r)) {
        Remove(state);
        return 0;
    }
    int ended = 0;
    // A record naming this process is never acted on; a process that is gone or was replaced is
    // left alone and its record dropped, so 1 means a live recorded resolver was ended.
    if (r.pid != getpid() && IsRecordedProcess(r)) {
        Log("ending the resolver a previous run left (pid " + std::to_string(r.pid) + ")");
        EndForeignProcess(r);
        ended = 1;
    }
    Remove(state);
    return ended;
}

int CUnboundController::KillAll() {
    CNamedLockGuard guard(&lock_);
    EndChild();
    // After EndChild a record naming the child no longer matches a live process and is just
    // removed; a resolver from an earlier run is ended here.
    if (!folder_.empty()) EndLeftoverResolver(folder_);
    return 1;
}

int CUnboundController::IsRunning() {
    CNamedLockGuard guard(&lock_);
    return ChildAlive() && OwnsLoopbackDnsSocket(child_) && ResolverAnswersLocalhost(1000) ? 1 : 0;
}

int CUnboundController::Start() {
    CNamedLockGuard guard(&lock_);
    // Ends the current child and any recorded leftover, so at most one resolver runs and port 53
    // is free for the new one.
    KillAll();
    if (!GenerateConfigFiles() || !FilesExist()) {
        Log("the resolver's files are not complete in " + folder_.string());
        return 0;
    }
    std::vector<std::string> argv = {ResolverPath().string(), "-c", ServiceConfPath().string()};
    pid_t pid;
    {
        // Port 53 without root: the resolver gets this one capability
        // from us (ambient across its exec), nothing else.
        CapsAmbientScope bindService(CAP_NET_BIND_SERVICE);
        if (!bindService.ok()) Log("cannot pass CAP_NET_BIND_SERVICE on to the resolver");
        // The scope closes right after the start, so the capability is raised only around this
        // call; a failure to raise it is only logged and the start goes ahead.
        pid = StartProcessHidden(argv, -1, folder_);
    }
    if (pid < 0) {
        Log(std::string("cannot start the resolver: ") + std::strerror(errno));
        return 0;
    }
    child_ = pid;
    // A failed record is only logged; EndLeftoverResolver in a later run then finds nothing to
    // end.
    if (!WriteRecord(folder_ / kStateFile, pid)) Log("cannot record the resolver in " + folder_.string());

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Each round checks that the child still runs, then that it owns the loopback socket and
    // answers within 200 ms, then sleeps 20 ms, until kStartTimeoutMs has passed.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ChildAlive()) {
            Log("the resolver ended at its start");
            return 0;
        }
        if (OwnsLoopbackDnsSocket(pid) && ResolverAnswersLocalhost(200)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Log("the resolver did not answer on 127.0.0.1:53 in time; it is ended");
    // A resolver that never answered is ended, so a failed Start leaves none running.
    KillAll();
    return 0;
}
