// Serves emulated HID devices as files in a FUSE folder, which a program can open, read, write and
// poll much like hidraw nodes. OnReadable takes the kernel's requests and runs the static
// handlers: a write goes to the device's peer, and what the peer sends is queued on the reading
// handles with the instant at which it becomes readable. Requests that must wait are kept
// unanswered, and Deliver, due at the instant NextDueMs gives, completes those whose time has
// come. The shared state has no lock, so the caller's loop and the peers' senders have to run on
// one thread.
#define FUSE_USE_VERSION 312

#include "sim/fuse_hid_node.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace tervane::sim {

namespace {

using platform::HidReport;
using platform::kHidReportSize;

constexpr fuse_ino_t kRootIno = FUSE_ROOT_ID;
// What a read gives: the report without its ID byte.
constexpr std::size_t kReadSize = kHidReportSize - 1;

// Lookup compares with this name and ReadDir lists it, so the two agree: 3 gives "hidraw3".
std::string NodeName(int number) {
  return "hidraw" + std::to_string(number);
}

}  // namespace

// The session gets the address of this object as its user data, and Of turns it back into the
// object for the static handlers. The address must therefore not change while a session exists.
struct FuseHidNode::Impl {
  // One appearance of a device: a device that comes back is a new one, with a new inode, so
  // handles and cached names of the old one never reach it.
  struct HeldWrite {
    // Still unanswered: the writer waits until it gets its one reply, from Take or FailHeldWrites.
    fuse_req_t req = nullptr;
    HidReport report{};
  };

  // Shared by the two maps and the open handles, so the record outlives the removal of the device
  // for as long as a handle refers to it.
  struct Device {
    int number = 0;
    fuse_ino_t ino = 0;
    // Not owned. May be null: writes then complete without going anywhere.
    platform::VirtualHidPeer* peer = nullptr;
    TakesReportAt takesAt;
    // Goes from true to false once and never back; a device added again under the same number gets
    // a new record.
    bool present = true;
    std::deque<HeldWrite> heldWrites;  // in the order they came

    // A result above `now` means the device is busy. If it gives 1020 at 1000, a write arriving
    // then is held; without a `takesAt` function the device takes reports at once.
    std::uint64_t TakesAt(std::uint64_t now) const { return takesAt ? takesAt(now) : now; }
  };

  struct Report {
    std::uint64_t atMs = 0;
    HidReport bytes{};
    // Also keeps NextDueMs from naming this report again: one that nobody has read yet would
    // otherwise wake the loop without end.
    bool announced = false;  // pollers were told it became readable
  };

  // One open file. Each reading handle has its own queue, so two readers of the same device both
  // get every report sent while they are open.
  struct Handle {
    std::shared_ptr<Device> device;
    bool reads = false;
    std::deque<Report> reports;  // by instant
    std::deque<fuse_req_t> heldReads;
    // Owned here; destroyed when it is replaced, has been notified, or the handle ends.
    fuse_pollhandle* poll = nullptr;
    bool wake = false;  // something a poller waits for happened
  };

  explicit Impl(Clock c) : clock(std::move(c)) { mountTime = std::time(nullptr); }

  Clock clock;
  fuse_session* session = nullptr;
  fuse_buf buffer{};
  int sessionFd = -1;
  std::time_t mountTime = 0;
  std::map<fuse_ino_t, std::shared_ptr<Device>> byIno;  // every appearance with a live inode
  std::map<int, std::shared_ptr<Device>> present;       // by number
  std::map<std::uint64_t, Handle> handles;              // by fuse_file_info::fh
  // Never reused, so a number whose handle is gone finds nothing instead of somebody else's
  // handle.
  std::uint64_t nextHandle = 1;
  // Only counts up, also across mounts. FUSE_ROOT_ID is 1, so the first device gets inode 2.
  fuse_ino_t nextIno = kRootIno + 1;
  // Held reads whose reader was signalled, answered when the request in hand is done.
  std::vector<fuse_req_t> interrupted;

  static Impl& Of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

  Handle* Find(const fuse_file_info* fi) {
    auto found = handles.find(fi->fh);
    return found == handles.end() ? nullptr : &found->second;
  }

  // The front is enough to look at, because the queue is sorted by instant.
  static bool Due(const Handle& handle, std::uint64_t now) {
    return !handle.reports.empty() && handle.reports.front().atMs <= now;
  }

  // A device shows as a regular file, since the kernel would send the open of a character device
  // to its driver and not here. A removed one has link count 0, like a file unlinked while open.
  struct stat Attributes(fuse_ino_t ino, bool folder, bool gone) const {
    struct stat st {};
    st.st_ino = ino;
    st.st_mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0660);
    st.st_nlink = folder ? 2 : (gone ? 0 : 1);
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_atime = st.st_mtime = st.st_ctime = mountTime;
    return st;
  }

  // Gives held reads of `handle` the reports readable by `now`, oldest first.
  void AnswerHeld(Handle& handle, std::uint64_t now) {
    // Each held read takes one report. With two reads held and reports at 100 and 130, a call at
    // 110 answers the first read and leaves the second waiting.
    while (!handle.heldReads.empty() && Due(handle, now)) {
      fuse_req_t req = handle.heldReads.front();
      handle.heldReads.pop_front();
      ReplyReport(req, handle, kReadSize);
    }
    // Tested after the loop, so reports that were already readable still reach their readers
    // before the error does.
    if (!handle.device->present) {
      // Nothing more will come.
      for (fuse_req_t req : handle.heldReads) fuse_reply_err(req, EIO);
      handle.heldReads.clear();
    }
  }

  // Needs a non-empty queue. A read of 10 bytes gets bytes 1 to 10 of the report, and one of 4096
  // gets kReadSize bytes.
  void ReplyReport(fuse_req_t req, Handle& handle, std::size_t size) {
    const HidReport bytes = handle.reports.front().bytes;
    handle.reports.pop_front();
    // A shorter read takes the front of the report and loses the rest, as on hidraw.
    fuse_reply_buf(req, reinterpret_cast<const char*>(bytes.data() + 1), std::min(size, kReadSize));
  }

  // A poll handle serves for one notification; the kernel then polls again and can hand over a new
  // one. The mark is cleared even when nobody polls.
  void Wake(Handle& handle) {
    handle.wake = false;
    if (handle.poll == nullptr) return;
    fuse_lowlevel_notify_poll(handle.poll);
    fuse_pollhandle_destroy(handle.poll);
    handle.poll = nullptr;
  }

  // A write whose device went away before it took it.
  static void FailHeldWrites(Device& device) {
    for (const HeldWrite& held : device.heldWrites) fuse_reply_err(held.req, ENODEV);
    device.heldWrites.clear();
  }

  // Hands the report to the device and completes its write.
  void Take(const std::shared_ptr<Device>& device, fuse_req_t req, const HidReport& report) {
    if (device->peer) device->peer->OnReport(report, clock());
    // Answered as a success even if the peer removed the device while handling the report, since
    // the report did reach it.
    fuse_reply_write(req, kHidReportSize);
  }

  void TakeHeldWrites() {
    // The peer may take its device away while it handles a report.
    std::vector<std::shared_ptr<Device>> waiting;
    for (const auto& [number, device] : present) {
      if (!device->heldWrites.empty()) waiting.push_back(device);
    }
    for (const std::shared_ptr<Device>& device : waiting) {
      while (device->present && !device->heldWrites.empty()) {
        // Asked again for every write, because taking one report can make the device busy. If it
        // then names 1040 at 1020, the next write stays queued.
        const std::uint64_t now = clock();
        if (device->TakesAt(now) > now) break;
        // Taken off the queue before the peer runs: should the peer remove the device,
        // FailHeldWrites would otherwise answer the same request a second time.
        const HeldWrite held = device->heldWrites.front();
        device->heldWrites.pop_front();
        Take(device, held.req, held.report);
      }
    }
  }

  void DeliverAll() {
    TakeHeldWrites();
    // Read after the held writes were taken, so a report that a peer sent back without delay can
    // go out in this same pass.
    const std::uint64_t now = clock();
    for (auto& [fh, handle] : handles) {
      for (Report& report : handle.reports) {
        if (report.atMs > now) break;
        if (!report.announced) {
          report.announced = true;
          handle.wake = true;
        }
      }
      AnswerHeld(handle, now);
      if (handle.wake) Wake(handle);
    }
  }

  void Enqueue(const std::shared_ptr<Device>& device, const HidReport& report,
               std::uint32_t delayMs) {
    if (!device->present) return;
    // The delay may reorder reports: at 1000, one sent with delay 30 is due at 1030, and one sent
    // next with delay 10 goes in front of it at 1010. upper_bound puts equal instants behind each
    // other, in the order they were sent.
    const std::uint64_t at = clock() + delayMs;
    for (auto& [fh, handle] : handles) {
      // A write-only handle gets none, as no read would ever empty its queue. A report sent while
      // no reader is open is lost.
      if (handle.device != device || !handle.reads) continue;
      auto place = std::upper_bound(handle.reports.begin(), handle.reports.end(), at,
                                    [](std::uint64_t t, const Report& r) { return t < r.atMs; });
      handle.reports.insert(place, Report{at, report, false});
    }
  }

  void Add(int number, platform::VirtualHidPeer* peer, TakesReportAt takesAt) {
    // A device still there under this number is removed first, with its held requests failed and
    // its pollers woken.
    Remove(number);
    auto device = std::make_shared<Device>();
    device->number = number;
    device->ino = nextIno++;
    device->peer = peer;
    device->takesAt = std::move(takesAt);
    byIno[device->ino] = device;
    present[number] = device;
    if (peer) {
      // Weak, so that the sender does not keep the record alive; once the record is gone, a late
      // call does nothing.
      std::weak_ptr<Device> weak = device;
      peer->SetSender([this, weak](const HidReport& report, std::uint32_t delayMs) {
        if (auto alive = weak.lock()) Enqueue(alive, report, delayMs);
      });
    }
  }

  void Remove(int number) {
    auto found = present.find(number);
    if (found == present.end()) return;
    // Own reference, since erasing the map entry below could otherwise destroy the record in use.
    std::shared_ptr<Device> device = found->second;
    present.erase(found);
    // Must come before AnswerHeld, which fails the remaining reads only when it sees this flag
    // down.
    device->present = false;
    FailHeldWrites(*device);
    if (device->peer) device->peer->SetSender({});
    const std::uint64_t now = clock();
    for (auto& [fh, handle] : handles) {
      if (handle.device != device) continue;
      // Reports still on their way never left the device.
      while (!handle.reports.empty() && handle.reports.back().atMs > now) {
        handle.reports.pop_back();
      }
      AnswerHeld(handle, now);
      // Called whether or not `wake` is set, so that pollers ask again and see POLLERR and
      // POLLHUP.
      Wake(handle);
    }
    // Its inode stays known while a handle holds it (fstat on a dead handle still answers).
    ForgetUnused();
  }

  void ForgetUnused() {
    for (auto it = byIno.begin(); it != byIno.end();) {
      const std::shared_ptr<Device>& device = it->second;
      const bool held = std::any_of(handles.begin(), handles.end(), [&](const auto& entry) {
        return entry.second.device == device;
      });
      it = device->present || held ? std::next(it) : byIno.erase(it);
    }
  }

  void AnswerInterrupted() {
    std::vector<fuse_req_t> requests = std::move(interrupted);
    interrupted.clear();
    // A request no longer among the held reads has had its reply and is passed over, as a request
    // may be answered only once.
    for (fuse_req_t req : requests) {
      for (auto& [fh, handle] : handles) {
        auto held = std::find(handle.heldReads.begin(), handle.heldReads.end(), req);
        if (held == handle.heldReads.end()) continue;
        handle.heldReads.erase(held);
        fuse_reply_err(req, EINTR);
        break;
      }
    }
  }

  // Has to run while the session still exists, because the replies go out through it.
  void FailAll() {
    for (auto& [ino, device] : byIno) FailHeldWrites(*device);
    for (auto& [fh, handle] : handles) {
      for (fuse_req_t req : handle.heldReads) fuse_reply_err(req, EIO);
      handle.heldReads.clear();
      if (handle.poll) fuse_pollhandle_destroy(handle.poll);
      handle.poll = nullptr;
    }
    interrupted.clear();
  }

  // --- the file system's operations ---

  static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Impl& self = Of(req);
    if (parent == kRootIno) {
      for (const auto& [number, device] : self.present) {
        if (NodeName(number) != name) continue;
        fuse_entry_param entry{};
        entry.ino = device->ino;
        // Can stay constant, because an inode number is never given to a second device.
        entry.generation = 1;
        entry.attr = self.Attributes(device->ino, false, false);
        // No caching of names or attributes: the node comes and goes.
        entry.attr_timeout = 0;
        entry.entry_timeout = 0;
        fuse_reply_entry(req, &entry);
        return;
      }
    }
    fuse_reply_err(req, ENOENT);
  }

  static void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    Impl& self = Of(req);
    if (ino == kRootIno) {
      const struct stat st = self.Attributes(ino, true, false);
      fuse_reply_attr(req, &st, 0);
      return;
    }
    auto found = self.byIno.find(ino);
    if (found == self.byIno.end()) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    const struct stat st = self.Attributes(ino, false, !found->second->present);
    fuse_reply_attr(req, &st, 0);
  }

  static void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Impl& self = Of(req);
    auto found = self.byIno.find(ino);
    // A removed device can still be known by inode through an old handle, but it takes no new
    // opens.
    if (found == self.byIno.end() || !found->second->present) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    const std::uint64_t fh = self.nextHandle++;
    Handle& handle = self.handles[fh];
    handle.device = found->second;
    handle.reads = (fi->flags & O_ACCMODE) != O_WRONLY;
    fi->fh = fh;
    // Reads then come here with the program's own size, past the page cache. The size in
    // Attributes is 0, so cached reads would end at once.
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fi->keep_cache = 0;
    // No release follows an open whose reply failed, so the handle has to be dropped here.
    if (fuse_reply_open(req, fi) != 0) self.handles.erase(fh);  // the opener is gone
  }

  static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
    Impl& self = Of(req);
    Handle* handle = self.Find(fi);
    if (handle == nullptr || !handle->reads) {
      fuse_reply_err(req, EBADF);
      return;
    }
    const std::uint64_t now = self.clock();
    self.AnswerHeld(*handle, now);
    // Earlier held reads come first, so reports go out in the order the reads arrived. The order
    // of the cases also lets a reader drain what was readable before a removal and only then get
    // EIO.
    if (handle->heldReads.empty() && Due(*handle, now)) {
      self.ReplyReport(req, *handle, size);
    } else if (!handle->device->present) {
      fuse_reply_err(req, EIO);
    } else if (fi->flags & O_NONBLOCK) {
      fuse_reply_err(req, EAGAIN);
    } else {
      // Queued before the interrupt function is set, so AnswerInterrupted finds it even if the
      // signal came first.
      handle->heldReads.push_back(req);
      // Called at once when the signal came already; the reply waits for AnswerInterrupted.
      fuse_req_interrupt_func(
          req, [](fuse_req_t r, void* data) { static_cast<Impl*>(data)->interrupted.push_back(r); },
          &self);
    }
  }

  static void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t,
                    fuse_file_info* fi) {
    Impl& self = Of(req);
    auto found = self.handles.find(fi->fh);
    if (found == self.handles.end()) {
      fuse_reply_err(req, EBADF);
      return;
    }
    // Held by pointer: the peer may take the device away while it handles the report.
    std::shared_ptr<Device> device = found->second.device;
    if (!device->present) {
      fuse_reply_err(req, ENODEV);
      return;
    }
    // Only whole reports are taken, here with the ID byte, which a read leaves out.
    if (size != kHidReportSize) {
      fuse_reply_err(req, EINVAL);
      return;
    }
    // A held write needs its own copy: `data` lies in the receive buffer, which the next request
    // overwrites.
    HidReport report{};
    std::memcpy(report.data(), data, kHidReportSize);
    const std::uint64_t now = self.clock();
    // A write also waits behind older ones when the device is free by now, which keeps reports in
    // order.
    if (!device->heldWrites.empty() || device->TakesAt(now) > now) {
      device->heldWrites.push_back(HeldWrite{req, report});
      return;
    }
    self.Take(device, req, report);
  }

  // Comes with each close of a descriptor, duplicates included; the handle itself ends in Release.
  static void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

  static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Impl& self = Of(req);
    auto found = self.handles.find(fi->fh);
    if (found != self.handles.end()) {
      Handle& handle = found->second;
      for (fuse_req_t held : handle.heldReads) fuse_reply_err(held, EIO);
      if (handle.poll) fuse_pollhandle_destroy(handle.poll);
      self.handles.erase(found);
      // This may have been the last handle that kept a removed device's inode known.
      self.ForgetUnused();
    }
    fuse_reply_err(req, 0);
  }

  // `ph` is set when the kernel wants to be notified later, and it belongs to this code from then
  // on: each path has to store or destroy it.
  static void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
    Impl& self = Of(req);
    Handle* handle = self.Find(fi);
    if (handle == nullptr) {
      if (ph) fuse_pollhandle_destroy(ph);
      fuse_reply_err(req, EBADF);
      return;
    }
    // Reported even while the device is busy; a write made then is held.
    unsigned events = POLLOUT | POLLWRNORM;
    if (handle->reads && Due(*handle, self.clock())) events |= POLLIN | POLLRDNORM;
    if (!handle->device->present) events |= POLLERR | POLLHUP;
    if (ph) {
      if (handle->poll) fuse_pollhandle_destroy(handle->poll);
      handle->poll = ph;
    }
    fuse_reply_poll(req, events);
  }

  static void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    Impl& self = Of(req);
    if (ino != kRootIno) {
      fuse_reply_err(req, ENOTDIR);
      return;
    }
    std::vector<std::pair<std::string, struct stat>> entries;
    entries.emplace_back(".", self.Attributes(kRootIno, true, false));
    entries.emplace_back("..", self.Attributes(kRootIno, true, false));
    for (const auto& [number, device] : self.present) {
      entries.emplace_back(NodeName(number), self.Attributes(device->ino, false, false));
    }
    std::vector<char> out;
    // The offset is the index of the next entry. With two devices there are entries 0 to 3: if
    // three fit, the last carries offset 3 and the next call starts there. A call with 4 gets an
    // empty reply, which ends the listing.
    for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(offset, 0)); i < entries.size();
         ++i) {
      const std::string& name = entries[i].first;
      // Without a buffer the call only measures the entry.
      const std::size_t need = fuse_add_direntry(req, nullptr, 0, name.c_str(), nullptr, 0);
      if (out.size() + need > size) break;
      const std::size_t at = out.size();
      out.resize(at + need);
      fuse_add_direntry(req, out.data() + at, need, name.c_str(), &entries[i].second,
                        static_cast<off_t>(i + 1));
    }
    fuse_reply_buf(req, out.data(), out.size());
  }
};

FuseHidNode::FuseHidNode(Clock clock) : impl_(std::make_unique<Impl>(std::move(clock))) {}

FuseHidNode::~FuseHidNode() {
  Unmount();
  // libfuse allocated this on the first receive and used it again for later ones; it is null if
  // nothing was ever received.
  std::free(impl_->buffer.mem);
}

bool FuseHidNode::Mount(const std::string& folder, std::string& error) {
  if (impl_->session) {
    error = "already mounted";
    return false;
  }
  static fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = Impl::Lookup;
    ops.getattr = Impl::GetAttr;
    ops.open = Impl::Open;
    ops.read = Impl::Read;
    ops.write = Impl::Write;
    ops.flush = Impl::Flush;
    ops.release = Impl::Release;
    ops.readdir = Impl::ReadDir;
    ops.poll = Impl::Poll;
    return ops;
  }();
  // auto_unmount: should the simulator be killed, fusermount3 takes the mount away behind it.
  std::vector<std::string> words = {"tervane-sim", "-o",
                                    "fsname=tervane-sim,subtype=hidraw,auto_unmount"};
  std::vector<char*> argv;
  // The pointers lead into `words`, which must stay unchanged until the session has been created.
  for (std::string& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  impl_->session = fuse_session_new(&args, &operations, sizeof operations, impl_.get());
  // Option parsing may have replaced the list by an allocated one, which is freed here.
  fuse_opt_free_args(&args);
  if (impl_->session == nullptr) {
    error = "cannot start a FUSE session";
    return false;
  }
  if (fuse_session_mount(impl_->session, folder.c_str()) != 0) {
    fuse_session_destroy(impl_->session);
    // Back to the unmounted state, so that Mount can be tried again.
    impl_->session = nullptr;
    error = "cannot mount a FUSE file system at " + folder;
    return false;
  }
  impl_->sessionFd = fuse_session_fd(impl_->session);
  // Taken only when poll() says so; a request withdrawn meanwhile must not block the loop.
  fcntl(impl_->sessionFd, F_SETFL, fcntl(impl_->sessionFd, F_GETFL) | O_NONBLOCK);
  // A child program that inherited the descriptor would keep the connection open after this
  // process has ended.
  fcntl(impl_->sessionFd, F_SETFD, FD_CLOEXEC);
  impl_->mountTime = std::time(nullptr);
  return true;
}

// Held requests are answered first, while the session can still carry replies. The devices are
// dropped too and must be added again after another Mount. Does nothing when not mounted.
void FuseHidNode::Unmount() {
  if (impl_->session == nullptr) return;
  impl_->FailAll();
  for (auto& [number, device] : impl_->present) {
    device->present = false;
    if (device->peer) device->peer->SetSender({});
  }
  impl_->present.clear();
  fuse_session_unmount(impl_->session);
  fuse_session_destroy(impl_->session);
  impl_->session = nullptr;
  impl_->sessionFd = -1;
  impl_->handles.clear();
  impl_->byIno.clear();
}

bool FuseHidNode::mounted() const {
  return impl_->session != nullptr;
}

// -1 while not mounted. The caller waits for it to become readable and then calls OnReadable.
int FuseHidNode::fd() const {
  return impl_->sessionFd;
}

// Handles requests until none is waiting. False means that the session is over or was never
// started, so the caller should stop watching the descriptor.
bool FuseHidNode::OnReadable() {
  if (impl_->session == nullptr) return false;
  for (;;) {
    const int got = fuse_session_receive_buf(impl_->session, &impl_->buffer);
    // Nothing (more) waiting, or a request the kernel withdrew before it was taken.
    if (got == -EAGAIN || got == -EINTR || got == -ENOENT) break;
    // 0 means the session has ended, for instance because the folder was unmounted from outside.
    if (got <= 0) return false;
    fuse_session_process_buf(impl_->session, &impl_->buffer);
    impl_->AnswerInterrupted();
    if (fuse_session_exited(impl_->session)) return false;
  }
  return !fuse_session_exited(impl_->session);
}

void FuseHidNode::Deliver() {
  if (impl_->session) impl_->DeliverAll();
}

// Empty when nothing is scheduled. The instant may already have passed, and Deliver is then due at
// once. With a held write due at 1040 and a report at 1025, the result is 1025.
std::optional<std::uint64_t> FuseHidNode::NextDueMs() const {
  std::optional<std::uint64_t> next;
  const std::uint64_t now = impl_->clock();
  for (const auto& [number, device] : impl_->present) {
    if (device->heldWrites.empty()) continue;
    const std::uint64_t at = device->TakesAt(now);
    if (!next || at < *next) next = at;
  }
  for (const auto& [fh, handle] : impl_->handles) {
    for (const Impl::Report& report : handle.reports) {
      if (report.announced) continue;
      if (!next || report.atMs < *next) next = report.atMs;
      // The queue is sorted, so the first report not yet announced is the earliest of this handle.
      break;
    }
  }
  return next;
}

// Works without a mount too: a device added earlier is there once Mount succeeds.
void FuseHidNode::AddDevice(int number, platform::VirtualHidPeer* peer, TakesReportAt takesAt) {
  impl_->Add(number, peer, std::move(takesAt));
}

// Has no effect for a number that is not present.
void FuseHidNode::RemoveDevice(int number) {
  impl_->Remove(number);
}

bool FuseHidNode::Present(int number) const {
  return impl_->present.count(number) != 0;
}

// Counts handles on removed devices too, until they are closed.
std::size_t FuseHidNode::OpenHandles() const {
  return impl_->handles.size();
}

}  // namespace tervane::sim
