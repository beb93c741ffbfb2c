// Writes what a screen reader finds of one program on the accessibility
// bus: every object of its windows, one line each, "role<TAB>name". The
// program is named by its process id. The accessibility bus test runs it
// beside gui_tests, which cannot query itself while it answers.
//
//   accessible_names PID OUTPUT_FILE
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>

// Under AddressSanitizer: libatspi keeps a string it copies while
// dispatching (the leak suppressions name it); the fast unwinder stops in
// GLib, built without frame pointers, before reaching libatspi.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

const int kMostObjects = 20000;  // a file chooser over a large folder holds thousands

void Print(std::FILE* out, AtspiAccessible* object, int depth, int* count)
{
    if (++*count > kMostObjects || depth > 64)
        return;
    gchar* role = atspi_accessible_get_role_name(object, nullptr);
    gchar* name = atspi_accessible_get_name(object, nullptr);
    std::fprintf(out, "%s\t%s\n", role ? role : "?", name ? name : "");
    g_free(role);
    g_free(name);
    const gint children = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr)) {
            Print(out, child, depth + 1, count);
            g_object_unref(child);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: accessible_names PID OUTPUT_FILE\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const guint pid = static_cast<guint>(std::atoi(argv[1]));
    if (atspi_init() < 0) {
        std::fprintf(stderr, "accessible_names: no accessibility bus\n");
        return 1;
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    bool found = false;
    int count = 0;
    const gint programs = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < programs; ++i) {
        AtspiAccessible* program = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!program)
            continue;
        if (atspi_accessible_get_process_id(program, nullptr) == pid) {
            found = true;
            Print(out, program, 0, &count);
        }
        g_object_unref(program);
    }
    g_object_unref(desktop);
    std::fclose(out);
    atspi_exit();
    if (!found)
        std::fprintf(stderr, "accessible_names: process %u is not on the accessibility bus\n", pid);
    return found ? 0 : 1;
}
