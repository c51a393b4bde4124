/*
 * Keeps one process-wide table from class name to factory: Register fills it, and Create looks a
 * name up and runs its factory with the given owner.
 */
#include "ComponentRegistry.h"

#include <map>
#include <stdexcept>

namespace ComponentRegistry {
namespace {
std::map<std::string, Factory>& Classes() {
  static std::map<std::string, Factory> classes;
  return classes;
}
}  // namespace

void Register(const std::string& className, Factory factory) {
  // Registering a name again replaces its earlier factory.
  Classes()[className] = std::move(factory);
}

bool IsRegistered(const std::string& className) { return Classes().count(className) != 0; }

QObject* Create(const std::string& className, QObject* owner) {
  const auto found = Classes().find(className);
  if (found == Classes().end()) throw std::runtime_error("Class " + className + " not found");
  return found->second(owner);
}

}  // namespace ComponentRegistry
