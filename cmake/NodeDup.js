// dup() and dup2() for programs that run under node with the host's files (NODERAWFS).
//
// Emscripten 3.1.6 makes a duplicate by opening the old descriptor's path again with its old
// flags: a file made with O_CREAT|O_EXCL (mkstemp) then fails with EEXIST, and the standard
// streams, which have no path, cannot be duplicated at all; closing a descriptor closes node's
// own one even while a duplicate still uses it. GoogleTest's capture of stderr does exactly
// dup(2), dup2(file, 2), dup2(saved, 2). Here a duplicate shares node's descriptor, which is
// closed only with the last emscripten descriptor that uses it.
mergeInto(LibraryManager.library, {
  $morvikShareStream__deps: ['$FS'],
  $morvikShareStream: function(oldFd, newFd) {
    var old = FS.getStream(oldFd);
    if (!old) return -{{{ cDefine('EBADF') }}};
    if (!FS.morvikSharedClose) {
      var close = FS.close;
      FS.close = function(stream) {
        var shared = !stream.stream_ops && FS.streams.some(function(other) {
          return other && other !== stream && !other.stream_ops && other.nfd === stream.nfd;
        });
        if (!shared) return close(stream);
        FS.closeStream(stream.fd);
      };
      FS.morvikSharedClose = true;
    }
    if (newFd === null) {
      newFd = FS.nextfd(0);
    } else {
      var current = FS.getStream(newFd);
      if (current) FS.close(current);
    }
    var copy = Object.assign({}, old);
    copy.fd = newFd;
    FS.streams[newFd] = copy;
    return newFd;
  },
  __syscall_dup__deps: ['$morvikShareStream'],
  __syscall_dup: function(fd) {
    try {
      return morvikShareStream(fd, null);
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
  __syscall_dup3__deps: ['$morvikShareStream'],
  __syscall_dup3: function(fd, suggestFD, flags) {
    if (fd === suggestFD) return -{{{ cDefine('EINVAL') }}};
    try {
      return morvikShareStream(fd, suggestFD);
    } catch (e) {
      if (typeof FS == 'undefined' || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
});
