/*
 * Turns the output of an external reader command into a searchable copy of this process's
 * accessible objects. ReadThisProgram runs the command while the event loop keeps going, then
 * splits its output into lines and tab-separated fields, and builds one node per well-formed line.
 * Nodes stay in the order they were read, and an id index points into that list. The queries hand
 * out pointers into the list, so the tree must outlive them. Below also relies on the depth-first
 * order.
 */
#include "AccessibleTree.h"

#include "GuiTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

// getline reports nothing after a final separator, so the empty last part is added by hand: "a\t"
// gives "a" and "". Without it, a line whose last field is empty would come out one field short
// and be dropped. Empty text gives no parts at all.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// Runs on single fields after the split, since an unescaped tab or newline would otherwise be
// taken for a separator. A backslash before another character yields that character, so a doubled
// one becomes one; a lone backslash at the end is kept.
std::string Unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

// "labelled-by=0.1,0.2;label-for=0.3"
std::map<std::string, std::vector<std::string>> ParseRelations(const std::string& field)
{
    std::map<std::string, std::vector<std::string>> relations;
    for (const std::string& relation : Split(field, ';')) {
        const size_t equals = relation.find('=');
        if (equals == std::string::npos)
            continue;
        // The entry is created before its targets are looked at, so "label-for=" leaves the
        // relation present with an empty list. A relation listed twice gathers its targets in one
        // list.
        std::vector<std::string>& targets = relations[relation.substr(0, equals)];
        for (const std::string& target : Split(relation.substr(equals + 1), ','))
            if (!target.empty())
                targets.push_back(target);
    }
    return relations;
}

// Counts the dots of the id: "0.3.1" is at depth 2, and a window's "0" at depth 0.
size_t Depth(const std::string& id)
{
    size_t depth = 0;
    for (char c : id)
        depth += c == '.';
    return depth;
}

// Runs `command` on a thread of its own while the event loop goes on (the
// program it reads answers from this loop); its standard output, and
// whether it ended well.
bool RunServingEvents(const std::string& command, std::string& output)
{
    std::atomic<bool> done{false};
    // Stays -1 when popen fails, which the return below counts as a failure.
    int status = -1;
    std::string collected;
    std::thread reader([&] {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                collected.append(buffer, got);
            status = pclose(pipe);
        }
        // Set last, after status and collected are written. Those two are plain variables, read
        // here only after the join.
        done = true;
    });
    // The reader gives up on its own well within this.
    WaitFor([&] { return done.load(); }, 170000);
    // Needed even when WaitFor has timed out: the thread uses locals of this function by
    // reference. In that case the join blocks, with the event loop no longer served, until the
    // command ends.
    reader.join();
    output = collected;
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<std::string> AccessibleNode::Related(const std::string& relation) const
{
    const auto found = relations.find(relation);
    return found == relations.end() ? std::vector<std::string>() : found->second;
}

AccessibleTree AccessibleTree::ReadThisProgram(std::string& error)
{
    AccessibleTree tree;
    std::string output;
    const std::string command = std::string(SONVYR_ATSPI_READER) + " " + std::to_string(getpid()) + " 20";
    if (!RunServingEvents(command, output)) {
        error = "the accessibility bus could not be read (" + command + ")";
        return tree;
    }
    for (const std::string& line : Split(output, '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        // The newline ending the output gives one empty last line, which has no fields and is
        // skipped here too.
        if (fields.size() != 9)
            continue;
        AccessibleNode node;
        node.id = fields[0];
        node.parent = fields[1];
        node.role = Unescaped(fields[2]);
        node.name = Unescaped(fields[3]);
        node.description = Unescaped(fields[4]);
        for (const std::string& state : Split(fields[5], ','))
            node.states.insert(state);
        node.relations = ParseRelations(fields[6]);
        node.value = Unescaped(fields[7]);
        node.text = Unescaped(fields[8]);
        // The index is taken before the push, so it is the place the node is about to get. If an
        // id came twice, both nodes would stay in the list and the index would lead to the later
        // one.
        tree.m_byId[node.id] = tree.m_nodes.size();
        tree.m_nodes.push_back(node);
    }
    if (tree.m_nodes.empty())
        error = "the accessibility bus showed no window of this program";
    return tree;
}

const AccessibleNode* AccessibleTree::Find(const std::string& id) const
{
    const auto found = m_byId.find(id);
    return found == m_byId.end() ? nullptr : &m_nodes[found->second];
}

std::vector<const AccessibleNode*> AccessibleTree::Children(const AccessibleNode& node) const
{
    std::vector<const AccessibleNode*> children;
    for (const AccessibleNode& other : m_nodes)
        if (other.parent == node.id)
            children.push_back(&other);
    return children;
}

std::vector<const AccessibleNode*> AccessibleTree::Below(const AccessibleNode& node) const
{
    // Nodes come depth first: the ones below follow it while their ids
    // start with its own.
    std::vector<const AccessibleNode*> below;
    // The added dot keeps siblings apart: below "0.1" comes "0.1.4", but not "0.10".
    const std::string prefix = node.id + ".";
    // `node` must belong to this tree, for at() throws on an unknown id. rfind from position 0
    // tests just the start of the id.
    for (size_t i = m_byId.at(node.id) + 1; i < m_nodes.size() && m_nodes[i].id.rfind(prefix, 0) == 0; ++i)
        below.push_back(&m_nodes[i]);
    return below;
}

std::vector<const AccessibleNode*> AccessibleTree::WithRole(const std::string& role) const
{
    std::vector<const AccessibleNode*> found;
    for (const AccessibleNode& node : m_nodes)
        if (node.role == role)
            found.push_back(&node);
    return found;
}

const AccessibleNode* AccessibleTree::Named(const std::string& role, const std::string& name) const
{
    for (const AccessibleNode& node : m_nodes)
        if (node.role == role && node.name == name)
            return &node;
    return nullptr;
}

std::string AccessibleTree::Describe(const AccessibleNode& node) const
{
    std::string line = std::string(2 * Depth(node.id), ' ') + node.id + " [" + node.role + "] \"" + node.name + "\"";
    if (!node.description.empty())
        line += " desc=\"" + node.description + "\"";
    if (!node.value.empty())
        line += " value=" + node.value;
    for (const auto& [relation, targets] : node.relations) {
        line += " " + relation + "=";
        for (const std::string& target : targets)
            line += target + (&target == &targets.back() ? "" : ",");
    }
    std::string states;
    for (const std::string& state : node.states)
        states += (states.empty() ? "" : ",") + state;
    return line + " {" + states + "}";
}

std::string AccessibleTree::Dump() const
{
    std::string dump;
    for (const AccessibleNode& node : m_nodes)
        dump += Describe(node) + "\n";
    return dump;
}

bool AccessibilityBridgeOn()
{
    const char* off = std::getenv("NO_AT_BRIDGE");
    const char* a11y = std::getenv("GTK_A11Y");
    // The bridge counts as on unless a variable holds exactly "1" or "none"; unset or other values
    // leave it on.
    return !(off && std::string(off) == "1") && !(a11y && std::string(a11y) == "none");
}
