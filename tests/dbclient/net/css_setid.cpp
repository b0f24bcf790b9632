// css_setid.cpp - a program for the tests of the module loader in a privileged process:
// css_test installs a copy set-user-id root and runs it as another user, and runs the
// build's own copy plainly, with the same words. Each word pair is one check, answered
// on a line of its own on standard output:
//   secure -          1 when the process runs set-id (the loader's view), else 0
//   allow PATH        css_library_allowed
//   module PATH       a context made over a module whose library is PATH: "code|text"
//   config PATH       css_init of the configuration file PATH: its code
// The program ends with _exit: a set-id process cannot be traced for the leak check.
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <string>

#include "net/css.h"

namespace {

int fail_done(void *, csm_buffer_t *) { return -1; }
int fail_recv(void *, csm_buffer_t **) { return -1; }
int fail_send(void *, csm_buffer_t *) { return -1; }

void module(const char *path)
{
    const std::string cfg = std::string("M(\"") + path + "\")\n";
    css_list_t *list = nullptr;
    css_status_t st{};
    if (css_init_text(&list, cfg.data(), cfg.size(), &st) != 0) {
        printf("cfg %d|%s\n", st.code, st.text);
        return;
    }
    css_iovec_t iov{nullptr, fail_done, fail_recv, fail_send};
    void *ctx = nullptr;
    uint32_t flags = 0;
    st = css_status_t{};
    int r = css_create_context(&ctx, list, &iov, nullptr, "M", 0, &flags, &st);
    printf("%d|%s\n", r == 0 ? 0 : st.code, r == 0 ? "" : st.text);
    if (ctx != nullptr)
        css_abort_context(&ctx, nullptr, &st);
    css_terminate(&list, &st);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *word = argv[i], *path = argv[i + 1];
        if (strcmp(word, "secure") == 0) {
            printf("%d\n", getauxval(AT_SECURE) != 0 ? 1 : 0);
        } else if (strcmp(word, "allow") == 0) {
            printf("%d\n", css_library_allowed(path));
        } else if (strcmp(word, "module") == 0) {
            module(path);
        } else if (strcmp(word, "config") == 0) {
            css_list_t *list = nullptr;
            css_status_t st{};
            printf("%d\n", css_init(&list, path, &st) == 0 ? 0 : st.code);
            css_terminate(&list, &st);
        } else {
            printf("?\n");
        }
    }
    fflush(stdout);
    _exit(0);
}
