// The base of every object of the UI model: a name, an owner that frees what it owns, a
// parent with its children, and references that are cleared when their object is freed.
//
// The model is headless: nothing draws. It runs on the main thread only; no object here
// is locked.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

class Component;

// The untyped part of Ref: the object it refers to, or null.
class RefBase {
 protected:
  RefBase() = default;
  ~RefBase() { Attach(nullptr); }
  void Attach(Component *target);
  Component *m_Target = nullptr;

 private:
  friend class Component;
};

// A pointer to a component that becomes null when the component is freed. Copies refer to
// the same object independently. The component must derive from Component without
// virtual inheritance.
template <class T>
class Ref : private RefBase {
 public:
  Ref() = default;
  Ref(T *target) { Attach(target); }
  Ref(const Ref &other) : RefBase() { Attach(other.m_Target); }
  Ref &operator=(const Ref &other) {
    Attach(other.m_Target);
    return *this;
  }
  Ref &operator=(T *target) {
    Attach(target);
    return *this;
  }
  ~Ref() = default;

  T *Get() const { return static_cast<T *>(m_Target); }
  T *operator->() const { return Get(); }
  explicit operator bool() const { return m_Target != nullptr; }
};

class Component {
 public:
  // The owner (may be null) frees this object when it is freed itself.
  explicit Component(Component *owner);
  // Use Free: it clears the references and runs BeforeDestruction first. The destructor
  // frees the children, then the owned components, and leaves the parent and the owner.
  virtual ~Component();
  Component(const Component &) = delete;
  Component &operator=(const Component &) = delete;

  const std::string &GetName() const { return m_Name; }
  void SetName(const std::string &name) { m_Name = name; }
  Component *GetOwner() const { return m_Owner; }
  // The owned components, in the order they were made.
  const std::vector<Component *> &GetComponents() const { return m_Components; }

  Component *GetParent() const { return m_Parent; }
  // Moves this object to the end of the new parent's children (null: no parent). A parent
  // frees its children when it is freed. Setting an object as its own ancestor is refused.
  void SetParent(Component *parent);
  // The children, back to front.
  const std::vector<Component *> &GetChildren() const { return m_Children; }
  // Moves this object to the end of its parent's children (in front of its siblings).
  void BringToFront();

  // True from the start of Free (or of the destructor) on.
  bool IsDestroying() const { return m_Destroying; }

  // Told when a child was added, removed, moved, shown, hidden or resized, or changed its
  // alignment; containers lay their children out again.
  virtual void ChildrenChanged() {}

 protected:
  // Runs in Free while the object is still whole, before any destructor.
  virtual void BeforeDestruction() {}
  // This object got a new parent.
  virtual void ParentChanged() {}

 private:
  friend class RefBase;
  friend void Free(Component *component);
  void ClearRefs();

  std::string m_Name;
  Component *m_Owner;
  std::vector<Component *> m_Components;
  Component *m_Parent = nullptr;
  std::vector<Component *> m_Children;
  std::vector<RefBase *> m_Refs;
  bool m_Destroying = false;
};

// Calls a copy of the handler when one is set, so that the handler may replace or clear
// itself while it runs.
template <class Handler, class... Args>
void RaiseEvent(const Handler &handler, Args &&...args) {
  const Handler copy = handler;
  if (copy) copy(std::forward<Args>(args)...);
}

// Frees the component now (null, or one already being freed, is ignored): every Ref to it
// becomes null, BeforeDestruction runs, then the destructor.
void Free(Component *component);

}  // namespace platform::ui
