#pragma once

#include <QString>
#include <QVariantMap>

class SettingsStore;

// The factory defaults that ship with the station ("FactoryDefault.plist" among its resources):
// registered under the persistent settings at every start, and read again when the pledge form
// resets a text template to its factory value.
namespace FactoryDefaults {

// "FactoryDefault.plist"
QString resourceName();

// The dictionary of the factory-defaults file; empty, with a diagnostic line, when the file is
// missing, cannot be parsed or is not a dictionary.
QVariantMap load();

// Registers load() as the store's registration layer and logs it. A missing or unusable file
// registers nothing (the store keeps its registration layer as it was).
void setupFactoryDefaults(SettingsStore &store);

} // namespace FactoryDefaults
