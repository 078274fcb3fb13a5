#include "vibration/FolderBeneath.h"

#include <QList>

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
} // namespace

int openFolderBeneath(int dirFd, const QByteArray &relative)
{
    struct open_how how
    {
    };
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    // EAGAIN: a rename raced the walk; the kernel asks for another try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fd = int(::syscall(SYS_openat2, dirFd, relative.constData(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN)
            break;
    }
    // Kernels before 5.6, and some emulators and sandboxes, lack the call.
    if (fd < 0 && errno == ENOSYS)
        return walkFolderBeneath(dirFd, relative);
    return fd;
}

int walkFolderBeneath(int dirFd, const QByteArray &relative)
{
    const QList<QByteArray> parts = relative.split('/');
    if (relative.startsWith('/') || parts.contains("..")) {
        errno = EXDEV;
        return -1;
    }
    int fd = ::openat(dirFd, ".", kFolderFlags);
    for (const QByteArray &part : parts) {
        if (fd < 0)
            break;
        if (part.isEmpty() || part == ".")
            continue;
        // A link opens as itself here, and O_DIRECTORY then refuses it.
        const int next = ::openat(fd, part.constData(), kFolderFlags | O_NOFOLLOW);
        int saved = errno;
        if (next < 0 && saved == ENOTDIR) {
            struct stat st
            {
            };
            if (::fstatat(fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                saved = ELOOP;
        }
        ::close(fd);
        fd = next;
        errno = saved;
    }
    return fd;
}
