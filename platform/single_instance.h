// One running installation per user and home folder on a machine. The first start holds a
// lock in the instance folder and listens on a socket beside it; a later start asks it to
// bring its main window to the front, instead of running a second copy under the same id.
// The instance folder is the user's runtime folder's own for this data folder, on this
// machine (a home shared over NFS by two machines keeps a start on one from finding, or
// waiting for, the other's), or the data folder itself when there is no runtime folder.
#ifndef PLATFORM_SINGLE_INSTANCE_H_
#define PLATFORM_SINGLE_INSTANCE_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quorvale {

class GCDService;

class SingleInstance {
 public:
  // In the instance folder. The lock file may outlive its holder: only a held lock counts.
  static constexpr char kLockName[] = "instance.lock";
  static constexpr char kSocketName[] = "instance.sock";
  // The one request a later start sends, and the answer once the window was brought up.
  static constexpr char kActivateRequest[] = "quorvale activate\n";
  static constexpr char kActivatedReply[] = "ok\n";

  enum class Role {
    // This start holds the lock and answers later ones until it is destroyed.
    kFirst,
    // A running installation brought its window to the front.
    kHandedOver,
    // One runs (it holds the lock) but did not answer within the bound.
    kUnanswered,
    // The lock file could not be opened or locked: nothing is known of other starts.
    kFailed,
  };

  struct Options {
    // How long a later start tries to reach the running one, all told.
    std::chrono::milliseconds answer_bound{5000};
    // Only connections from this user are served (the socket is the user's alone too).
    uid_t owner;
    // Where activation runs; null: the shared main queue.
    GCDService* main_queue = nullptr;
    // $XDG_RUNTIME_DIR by default; empty: none.
    std::string runtime_folder;
  };
  static Options DefaultOptions();

  // runtime_folder + "/quorvale-" and 16 hexadecimal digits that stand for the data folder,
  // made by Claim (mode 700) and used only while it is the user's alone; or the data folder
  // when `runtime_folder` is empty.
  static std::string InstanceFolder(const std::string& data_folder,
                                    const std::string& runtime_folder);

  static std::unique_ptr<SingleInstance> Create(const std::string& data_folder,
                                                Options options = DefaultOptions());
  virtual ~SingleInstance() = default;

  // Once, on the main thread. A later start blocks here up to the answer bound.
  virtual Role Claim() = 0;
  // For kFirst: run on the main queue for each later start's request; null: nothing runs
  // (the request is still answered). Main thread.
  virtual void SetActivateHandler(std::function<void()> handler) = 0;
  // The process that holds the lock, as it wrote it (0 when unknown).
  virtual pid_t holder() const = 0;
};

}  // namespace quorvale

#endif  // PLATFORM_SINGLE_INSTANCE_H_
