#pragma once
// A D-Bus client of the player's MPRIS object on its own connection to the
// session bus, as a desktop's media controls would be. Calls wait by running
// the default GLib main context, where the service answers.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

// Runs the default main context until `done` or `seconds` have passed.
bool PumpUntil(const std::function<bool()>& done, double seconds = 5.0);
// Runs it for a while (to let signals that should not come, come).
void PumpFor(double seconds);

class MprisTestClient
{
public:
    explicit MprisTestClient(std::string busName);
    ~MprisTestClient();

    struct Reply
    {
        GVariant* value = nullptr;  // owned; null on error
        std::string error;          // D-Bus error name
        ~Reply();
    };
    // Calls a method of org.mpris.MediaPlayer2.Player (or of `interface`).
    void Call(const std::string& method, GVariant* parameters = nullptr, Reply* reply = nullptr,
              const std::string& interface = "org.mpris.MediaPlayer2.Player");
    // Reads a property; the caller owns the value.
    GVariant* Get(const std::string& name, const std::string& interface = "org.mpris.MediaPlayer2.Player");
    // Writes a property; the D-Bus error name, empty on success.
    std::string Set(const std::string& name, GVariant* value);

    // Asks the bus for `name` on this client's connection; the bus's answer
    // (1: now the owner, 3: someone else has it).
    guint32 RequestName(const std::string& name);

    // PropertiesChanged signals heard so far: their changed names and values.
    struct Change
    {
        std::string interface;
        std::vector<std::string> names;
        GVariant* values = nullptr;  // a{sv}, owned
    };
    const std::vector<Change>& Changes() const { return m_changes; }
    std::vector<std::string> ChangedNames() const;  // of all the changes, in order
    const std::vector<gint64>& Seeks() const { return m_seeks; }
    void Forget();

private:
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer);

    std::string m_busName;
    GDBusConnection* m_connection = nullptr;
    guint m_subscription = 0;
    std::vector<Change> m_changes;
    std::vector<gint64> m_seeks;
};
