#define QVD_SRC "src/acc/amac"
/*
 * amac.cpp - attribute methods compiled on demand.
 *
 * A compilation owns a private directory from start to end (AmacTmpDir): the source,
 * the compiler's output and its messages live there under names nobody else can
 * reach, and the destructor removes whatever the compiler left, so every way out of
 * Amac_compile leaves the temporary directory as it found it.
 */
#include "acc/amac.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Process/spawn.h"
#include "acc.obj/olib.h"
#include "acc.obj/overify.h"
#include "acc/cb.h"
#include "acc/xcon.h"
#include "emi/estk.h"
#include "port/path.h"
#include "prod/prod.h"
#include "util/be.h"
#include "util/mfil.h"
#include "util/qvd.h"

namespace {

constexpr int MSG_COMPILE_FAILED = 8500;
constexpr int MSG_COMPILER_LINE = 8501;
constexpr int MSG_CANNOT_OPEN = 1500;
constexpr int MSG_SHORT_WRITE = 1501;
constexpr int MSG_READ_ERROR = 1202;
constexpr int MSG_NOT_OBJECT_CODE = 1502;

/* The names of one attribute's module and memory file. */
struct AmacNames {
    int32_t number;
    std::string module;  /* "attr:N" */
    std::string memfile; /* "<prefix>:attr:N" */

    explicit AmacNames(const ATID *atid)
    {
        QVD_NIL(atid);
        number = atid->id;
        module = AMAC_MODPREFIX + std::to_string(number);
        memfile = std::string(Mfil_getprefix()) + ":" + module;
    }
};

/* An error tag for the length of one operation: a failure that nothing below has
 * reported yet gets the operation's own message. */
class AmacTag {
  public:
    AmacTag() : tag_(etag_tag()) {}
    ~AmacTag() { etag_untag(tag_); }
    AmacTag(const AmacTag &) = delete;
    AmacTag &operator=(const AmacTag &) = delete;
    bool quiet() const { return estk_empty(tag_) != 0; }
    int id() const { return tag_; }

  private:
    int tag_;
};

/* -1 for Amac_compile, after making sure the failure is on the error stack. */
OBJID amac_fail(const AmacTag &tag, int32_t number)
{
    if (tag.quiet())
        ESTK_PUSH(EMI_WARNING, MSG_COMPILE_FAILED, number);
    return OBJID_BAD;
}

/* A descriptor closed when the holder goes. */
class AmacFd {
  public:
    explicit AmacFd(int fd = -1) : fd_(fd) {}
    ~AmacFd() { reset(); }
    AmacFd(const AmacFd &) = delete;
    AmacFd &operator=(const AmacFd &) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

/* The private directory of one compilation and the three files in it. */
class AmacTmpDir {
  public:
    std::string dir, ac, ao, err;

    AmacTmpDir() = default;
    AmacTmpDir(const AmacTmpDir &) = delete;
    AmacTmpDir &operator=(const AmacTmpDir &) = delete;
    ~AmacTmpDir()
    {
        if (dir.empty())
            return;
        /* The compiler may leave files of its own beside ours. */
        if (DIR *d = opendir(dir.c_str())) {
            std::vector<std::string> names;
            while (const struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            closedir(d);
            for (const std::string &n : names) {
                std::string path = dir + "/" + n;
                if (unlink(path.c_str()) != 0 && errno == EISDIR)
                    Path_Destroy(path.c_str());
            }
        }
        rmdir(dir.c_str());
    }

    /* Makes the directory (mode 0700, a name no one else holds): 1, or 0 after 1500. */
    int make()
    {
        std::string pattern = std::string(Path_GetTemp()) + "/" AMAC_TMP_PREFIX "XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (pattern.size() > AMAC_PATH_MAX || mkdtemp(buf.data()) == nullptr) {
            ESTK_PUSH(EMI_WARNING, MSG_CANNOT_OPEN, pattern);
            return 0;
        }
        dir = buf.data();
        std::string base = dir + "/" AMAC_TMP_PREFIX;
        ac = base + ".ac";
        ao = base + ".ao";
        err = base + ".err";
        return 1;
    }
};

/* A new file of ours: created, never an existing name or a link. -1 after 1500. */
int amac_create(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        ESTK_PUSH(EMI_WARNING, MSG_CANNOT_OPEN, path);
    return fd;
}

/* Writes the source text to its file: 1, or 0 with the cause on the error stack. */
int amac_write_source(const std::string &path, const char *source)
{
    AmacFd fd(amac_create(path));
    if (fd.get() < 0)
        return 0;
    size_t left = strlen(source);
    const char *p = source;
    while (left > 0) {
        ssize_t n = write(fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ESTK_PUSH(EMI_WARNING, MSG_SHORT_WRITE, path);
            return 0;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    fd.reset();
    return 1;
}

/* The include directories the product's DIzidu library names. A failing call (no
 * such module, among others) counts as none and leaves nothing on the error stack. */
std::vector<std::string> amac_include_dirs(MTXID ctx)
{
    std::vector<std::string> dirs;
    char **list = nullptr;
    int tag = etag_tag();
    int ok = Interp_execv(ctx, BT_ARRAY, BT_STRING, &list, AMAC_INCL_MODULE, AMAC_INCL_FUNC, BT_VOID);
    estk_clear(tag);
    etag_untag(tag);
    if (!ok || list == nullptr)
        return dirs;
    for (char **p = list; *p != nullptr; p++) {
        dirs.emplace_back(*p);
        Mtx_free(ctx, *p);
    }
    if (!Mtx_free(ctx, list)) {
        fputs("mtx_free failed\n", stderr);
        fflush(stderr);
    }
    return dirs;
}

/* A path below the product home, or an empty text when it would be too long. */
std::string amac_home_path(const char *home, const char *name)
{
    const char *joined = Path_AddName(home, name);
    if (joined == nullptr || strlen(joined) > AMAC_PATH_MAX)
        return std::string();
    return joined;
}

/* Runs the compiler and answers its wait status; -1 when it could not be started. */
int amac_run(const std::vector<std::string> &args, int errfd)
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    AmacFd in(open(Path_GetNull(), O_RDONLY | O_CLOEXEC));
    AmacFd out(open(Path_GetNull(), O_WRONLY | O_CLOEXEC));
    if (in.get() < 0 || out.get() < 0)
        return -1;

    /* Serving remote calls while the compiler runs is for callers that switched it on;
     * everyone else waits for the child alone. */
    bool serving = cb_checking_rfc() != 0;
    SPAWN_REQ req;
    Spawn_init_req(&req, SPAWN_DIRECT, argv[0]);
    req.argv = argv.data();
    req.fd[0] = in.get();
    req.fd[1] = out.get();
    req.fd[2] = errfd;
    req.flags = serving ? 0 : SPAWN_OWNED;
    req.label = "qvd_acc";
    pid_t pid = Spawn_start(&req);
    if (pid < 0)
        return -1;
    if (serving) {
        /* A status an earlier child of the same number left behind is not ours. */
        Cb_cleanup_saved_children(pid);
        return Cb_wait_for_process(pid);
    }
    int status = -1;
    if (!Spawn_wait(pid, &status))
        return -1;
    return status;
}

/* Appends every line of the compiler's messages at the bottom of the error stack, in
 * their order: the number of lines. Longer lines come out in pieces. */
int amac_report(const std::string &errpath)
{
    FILE *f = Fsi_open(errpath.c_str(), "r");
    if (f == nullptr)
        return 0;
    int lines = 0;
    char line[AMAC_LINE_MAX + 1];
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        ESTK_APPEND(0, EMI_MESSAGE, MSG_COMPILER_LINE, line);
        lines++;
    }
    Fsi_close(f);
    return lines;
}

/* Reads the compiler's output whole: 1, or 0 with the cause on the error stack. */
int amac_read_output(const std::string &path, std::vector<unsigned char> &bytes)
{
    AmacFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ESTK_PUSH(EMI_WARNING, MSG_CANNOT_OPEN, path);
        return 0;
    }
    /* A memory file holds at most what its 4-byte count can say. */
    if (st.st_size <= 0 || st.st_size > INT32_MAX) {
        ESTK_PUSH(EMI_WARNING, MSG_NOT_OBJECT_CODE, path);
        return 0;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ESTK_PUSH(EMI_WARNING, MSG_READ_ERROR);
            return 0;
        }
        got += static_cast<size_t>(n);
    }
    return 1;
}

/* Takes the attribute's module out of the object set, with its cached links and its
 * memory file. */
void amac_unload(Oset *oset, OBJID objid, const AmacNames &names)
{
    Omgr_remmod(oset, objid);
    Interp_remlinks(names.module.c_str());
    Mfil_unlink(names.memfile.c_str());
}

/* Makes the memory file and adds its module: the object id, or -1 (the memory file
 * then removed). */
OBJID amac_load(MTXID ctx, const AmacNames &names, const unsigned char *bytes, int32_t size)
{
    if (!Mfil_create(names.memfile.c_str(), bytes, size))
        return OBJID_BAD;
    if (!amac_addmod(ctx, names.memfile.c_str(), names.module.c_str())) {
        Mfil_unlink(names.memfile.c_str());
        return OBJID_BAD;
    }
    return Omgr_getobjid(Exec_getobjset(), names.module.c_str());
}

} // namespace

extern "C" int amac_addmod(MTXID ctx, const char *memfile, const char *modname)
{
    QVD_NIL(memfile);
    QVD_NIL(modname);
    Olib *olib = Olib_traverse(ctx, memfile);
    if (olib == nullptr)
        return 0;
    Mfil *stream = nullptr;
    if (Olib_nextmod(olib, &stream) == nullptr) {
        ESTK_PUSH(EMI_WARNING, MSG_NOT_OBJECT_CODE, memfile);
        return 0;
    }
    int64_t offset = Mfil_tell(stream);
    /* A single module ends the traversal here; an archive's further modules are not
     * wanted, so its traversal is ended by hand. */
    if (Olib_nextmod(olib, nullptr) != nullptr)
        olib_endt(olib);
    Oset *oset = Exec_getobjset();
    bool present = Omgr_have_module(oset, modname) != 0;
    if (!Omgr_addmod(oset, nullptr, memfile, modname, offset, 0))
        return 0;
    OBJID objid = Omgr_getobjid(oset, modname);
    if (!present && objid != OBJID_BAD && !Overify_module(oset, objid)) {
        Omgr_remmod(oset, objid);
        return 0;
    }
    return 1;
}

extern "C" OBJID Amac_compile(MTXID ctx, const char *source, const ATID *atid)
{
    QVD_NIL(source);
    AmacNames names(atid);
    AmacTag tag;
    AmacTmpDir tmp;
    if (!tmp.make())
        return OBJID_BAD;
    if (tmp.err.size() > AMAC_PATH_MAX)
        return amac_fail(tag, names.number);
    if (!amac_write_source(tmp.ac, source))
        return OBJID_BAD;

    const char *home = prod_GetHome();
    std::string compiler = amac_home_path(home, AMAC_COMPILER);
    std::string include = amac_home_path(home, AMAC_INCLUDE);
    if (compiler.empty() || include.empty())
        return amac_fail(tag, names.number);

    std::vector<std::string> args = {compiler, "-a"};
    for (const std::string &d : amac_include_dirs(ctx)) {
        if (d.size() > AMAC_PATH_MAX)
            return amac_fail(tag, names.number);
        args.push_back("-I" + d);
    }
    args.insert(args.end(), {"-I", include, "-o", tmp.ao, tmp.ac});

    int status;
    {
        AmacFd errfd(amac_create(tmp.err));
        if (errfd.get() < 0)
            return OBJID_BAD;
        status = amac_run(args, errfd.get());
    }
    if (status != 0) {
        /* The compiler's own lines say what went wrong; without any, say it here. */
        if (amac_report(tmp.err) == 0)
            ESTK_PUSH(EMI_WARNING, MSG_COMPILE_FAILED, names.number);
        return OBJID_BAD;
    }

    std::vector<unsigned char> bytes;
    if (!amac_read_output(tmp.ao, bytes))
        return OBJID_BAD;
    /* A module loaded under this name reads its segments from its memory file as it
     * needs them; replacing the file under it would mix two compilations. */
    Oset *oset = Exec_getobjset();
    OBJID old = Omgr_getobjid(oset, names.module.c_str());
    if (old != OBJID_BAD)
        amac_unload(oset, old, names);
    OBJID objid = amac_load(ctx, names, bytes.data(), static_cast<int32_t>(bytes.size()));
    return objid != OBJID_BAD ? objid : amac_fail(tag, names.number);
}

extern "C" OBJID Amac_bulk2obj(MTXID ctx, const unsigned char *block, int64_t blocksize, const ATID *atid)
{
    QVD_NIL(block);
    AmacNames names(atid);
    /* The count comes from the database: it must be positive and lie inside the block. */
    int64_t count = blocksize >= AMAC_COUNT_BYTES ? static_cast<int32_t>(Be_get32(block)) : -1;
    if (count <= 0 || count > blocksize - AMAC_COUNT_BYTES) {
        ESTK_PUSH(EMI_WARNING, MSG_NOT_OBJECT_CODE, names.module);
        return OBJID_BAD;
    }
    /* A loaded module keeps the memory file it reads its segments from. */
    OBJID loaded = Omgr_getobjid(Exec_getobjset(), names.module.c_str());
    if (loaded != OBJID_BAD)
        return loaded;
    return amac_load(ctx, names, block + AMAC_COUNT_BYTES, static_cast<int32_t>(count));
}

extern "C" OBJID Amac_lookup(const ATID *atid, int32_t modtime)
{
    AmacNames names(atid);
    Oset *oset = Exec_getobjset();
    OBJID objid = Omgr_getobjid(oset, names.module.c_str());
    if (objid == OBJID_BAD)
        return OBJID_BAD;
    if (Omgr_getloadtime(oset, objid) >= modtime)
        return objid;
    fprintf(stderr, "Warning: Reloading module attr:%s !!!\n", std::to_string(names.number).c_str());
    fputs("It may cause unpredictable DIzidu errors.\n", stderr);
    fflush(stderr);
    amac_unload(oset, objid, names);
    return OBJID_BAD;
}

extern "C" const unsigned char *Amac_obj2bulk(OBJID objid)
{
    const char *filename = Omgr_getfilename(Exec_getobjset(), objid);
    QVD_ASSERT(filename != nullptr && Mfil_is_memfile(filename) && "mfil_is_memfile(filename)");
    Mfil *mfp = Mfil_open(filename, "r");
    QVD_ASSERT(mfp != nullptr && "!nil(mfp)");
    const unsigned char *bulkptr = Mfil_getamptr(mfp);
    QVD_ASSERT(bulkptr != nullptr && "!nil(bulkptr)");
    Mfil_close(mfp);
    return bulkptr;
}

extern "C" int Amac_execute(MTXID ctx, OBJID objid, const char *fname, ACCARGS *args, Dval *result)
{
    QVD_NIL(fname);
    return Interp_exec(ctx, Exec_getobjset(), objid, nullptr, fname, args, INTERP_ARGS_CONVERT, result);
}

extern "C" int Amac_checktype(const Dval *value, const Dval *typecell)
{
    (void)value;
    (void)typecell;
    return 1;
}
