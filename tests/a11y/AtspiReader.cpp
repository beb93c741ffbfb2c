// Reads one running program's windows through the accessibility bus, as a
// screen reader does, and prints every object it finds, one line each:
//
//   id  parent  role  name  description  states  relations  value  text
//
// separated by tabs; ids are paths of child indexes ("0", "0.3", "0.3.1").
// Relations read "labelled-by=0.3.1,0.3.4;label-for=0.2"; a target outside
// the program reads "?". Tabs, line breaks and backslashes inside a field
// are written \t, \n and \\.
//
//   atspi_reader PID [SECONDS]
//
// waits up to SECONDS (default 10) for a program of that process id with a
// window showing, then prints its windows. Exit status 0 when it printed
// them, 1 when the program never showed up, 2 on a wrong command line.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Far beyond anything the program shows: a guard against a tree that loops.
const int kMaxDepth = 60;
const int kMaxChildren = 5000;
const size_t kMaxText = 400;

std::string Escaped(const char* text)
{
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c) {
        switch (*c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += *c;
        }
    }
    return out;
}

// A string libatspi hands over, freed after use.
std::string Take(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

struct Node
{
    AtspiAccessible* object;
    std::string id;
    std::string parent;
};

void Collect(AtspiAccessible* object, const std::string& id, const std::string& parent, int depth,
             std::vector<Node>& nodes)
{
    nodes.push_back({object, id, parent});
    if (depth >= kMaxDepth)
        return;
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count && i < kMaxChildren; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
        if (child)
            Collect(child, id + "." + std::to_string(i), id, depth + 1, nodes);
    }
}

std::string States(AtspiAccessible* object)
{
    static const std::pair<AtspiStateType, const char*> named[] = {
        {ATSPI_STATE_FOCUSABLE, "focusable"}, {ATSPI_STATE_FOCUSED, "focused"},
        {ATSPI_STATE_SHOWING, "showing"},     {ATSPI_STATE_VISIBLE, "visible"},
        {ATSPI_STATE_ENABLED, "enabled"},     {ATSPI_STATE_SENSITIVE, "sensitive"},
        {ATSPI_STATE_SELECTED, "selected"},   {ATSPI_STATE_SELECTABLE, "selectable"},
        {ATSPI_STATE_EDITABLE, "editable"},   {ATSPI_STATE_IS_DEFAULT, "default"},
        {ATSPI_STATE_ACTIVE, "active"},
    };
    AtspiStateSet* set = atspi_accessible_get_state_set(object);
    std::string out;
    for (const auto& [state, name] : named) {
        if (set && atspi_state_set_contains(set, state))
            out += out.empty() ? name : std::string(",") + name;
    }
    if (set)
        g_object_unref(set);
    return out;
}

std::string RelationName(AtspiRelationType type)
{
    switch (type) {
    case ATSPI_RELATION_LABEL_FOR: return "label-for";
    case ATSPI_RELATION_LABELLED_BY: return "labelled-by";
    case ATSPI_RELATION_DESCRIPTION_FOR: return "description-for";
    case ATSPI_RELATION_DESCRIBED_BY: return "described-by";
    case ATSPI_RELATION_CONTROLLER_FOR: return "controller-for";
    case ATSPI_RELATION_CONTROLLED_BY: return "controlled-by";
    case ATSPI_RELATION_MEMBER_OF: return "member-of";
    case ATSPI_RELATION_NODE_CHILD_OF: return "node-child-of";
    default: return "relation-" + std::to_string(int(type));
    }
}

std::string Relations(AtspiAccessible* object, const std::map<AtspiAccessible*, std::string>& ids)
{
    GArray* relations = atspi_accessible_get_relation_set(object, nullptr);
    if (!relations)
        return "";
    std::string out;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        std::string targets;
        for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
            AtspiAccessible* target = atspi_relation_get_target(relation, t);
            const auto found = ids.find(target);
            targets += (targets.empty() ? "" : ",") + (found == ids.end() ? std::string("?") : found->second);
            if (target)
                g_object_unref(target);
        }
        out += (out.empty() ? "" : ";") + RelationName(atspi_relation_get_relation_type(relation)) + "=" + targets;
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return out;
}

// "current [text]" for a slider, a progress bar and the like.
std::string Value(AtspiAccessible* object)
{
    AtspiValue* value = atspi_accessible_get_value_iface(object);
    if (!value)
        return "";
    char number[64];
    std::snprintf(number, sizeof number, "%g", atspi_value_get_current_value(value, nullptr));
    std::string out = number;
    const std::string text = Take(atspi_value_get_text(value, nullptr));
    if (!text.empty())
        out += " " + text;
    g_object_unref(value);
    return out;
}

std::string Text(AtspiAccessible* object)
{
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (!text)
        return "";
    const gint count = atspi_text_get_character_count(text, nullptr);
    std::string out = Take(atspi_text_get_text(text, 0, count, nullptr));
    g_object_unref(text);
    if (out.size() > kMaxText)
        out = out.substr(0, kMaxText) + "…";
    return out;
}

// The program of process `pid` on the desktop once a window of it shows.
AtspiAccessible* FindProgram(guint pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* program = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !program; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == pid) {
            program = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    if (!program)
        return nullptr;
    const int windows = atspi_accessible_get_child_count(program, nullptr);
    for (int i = 0; i < windows; ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(program, i, nullptr);
        if (!window)
            continue;
        AtspiStateSet* states = atspi_accessible_get_state_set(window);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states)
            g_object_unref(states);
        g_object_unref(window);
        if (showing)
            return program;
    }
    g_object_unref(program);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: atspi_reader PID [SECONDS]\n");
        return 2;
    }
    const guint pid = guint(std::strtoul(argv[1], nullptr, 10));
    const double seconds = argc == 3 ? std::strtod(argv[2], nullptr) : 10.0;
    if (atspi_init() < 0) {
        std::fprintf(stderr, "atspi_reader: no accessibility bus\n");
        return 1;
    }
    // The program answers from its own event loop, which may be busy for a
    // moment (a search, a song starting).
    atspi_set_timeout(5000, 15000);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    AtspiAccessible* program = nullptr;
    // A program registers with the bus shortly after it starts; look again
    // until it is there. This is a reader, not a test: it may sleep.
    while (!(program = FindProgram(pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!program) {
        std::fprintf(stderr, "atspi_reader: no window of process %u on the accessibility bus\n", pid);
        return 1;
    }

    std::vector<Node> nodes;
    const int windows = atspi_accessible_get_child_count(program, nullptr);
    for (int i = 0; i < windows; ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(program, i, nullptr);
        if (window)
            Collect(window, std::to_string(i), "", 0, nodes);
    }
    std::map<AtspiAccessible*, std::string> ids;
    for (const Node& node : nodes)
        ids.emplace(node.object, node.id);

    for (const Node& node : nodes) {
        AtspiAccessible* object = node.object;
        const std::string fields[] = {
            node.id,
            node.parent,
            Take(atspi_accessible_get_role_name(object, nullptr)),
            Take(atspi_accessible_get_name(object, nullptr)),
            Take(atspi_accessible_get_description(object, nullptr)),
            States(object),
            Relations(object, ids),
            Value(object),
            Text(object),
        };
        std::string line = Escaped(fields[0].c_str());
        for (size_t i = 1; i < std::size(fields); ++i)
            line += "\t" + Escaped(fields[i].c_str());
        std::printf("%s\n", line.c_str());
    }
    for (const Node& node : nodes)
        g_object_unref(node.object);
    g_object_unref(program);
    std::fflush(stdout);
    atspi_exit();
    return 0;
}
