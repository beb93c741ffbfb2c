#pragma once
// This program's windows as a screen reader reads them: the objects the
// accessibility bus shows (AT-SPI), read by the atspi_reader program while
// the event loop goes on answering it.
#include <map>
#include <set>
#include <string>
#include <vector>

struct AccessibleNode
{
    std::string id;      // path of child indexes: "0.3.1"
    std::string parent;  // empty for a window
    std::string role;    // AT-SPI's role name: "push button", "label"...
    std::string name;
    std::string description;
    std::set<std::string> states;  // "focusable", "showing"...
    // "labelled-by", "label-for"... to the ids of their targets ("?" for one
    // outside the program).
    std::map<std::string, std::vector<std::string>> relations;
    std::string value;  // a slider's or a gauge's: "42" or "42 text"
    std::string text;   // what the text interface holds

    bool Has(const std::string& state) const { return states.count(state) > 0; }
    std::vector<std::string> Related(const std::string& relation) const;
};

class AccessibleTree
{
public:
    // Reads the windows of this process through the accessibility bus.
    // Empty, with `error` saying why, when the bus or the reader fails.
    static AccessibleTree ReadThisProgram(std::string& error);

    const std::vector<AccessibleNode>& Nodes() const { return m_nodes; }
    const AccessibleNode* Find(const std::string& id) const;
    std::vector<const AccessibleNode*> Children(const AccessibleNode& node) const;
    // Every object below `node`, depth first.
    std::vector<const AccessibleNode*> Below(const AccessibleNode& node) const;
    // The objects of `role` anywhere in the tree.
    std::vector<const AccessibleNode*> WithRole(const std::string& role) const;
    // The first object of `role` named `name`, or null.
    const AccessibleNode* Named(const std::string& role, const std::string& name) const;
    // One line per object, indented by depth, for failure messages.
    std::string Describe(const AccessibleNode& node) const;
    std::string Dump() const;

private:
    std::vector<AccessibleNode> m_nodes;
    std::map<std::string, size_t> m_byId;
};

// True when GTK is bridged to the accessibility bus in this process (the
// run under the bus's own test entry); the other GUI test runs turn the
// bridge off.
bool AccessibilityBridgeOn();
