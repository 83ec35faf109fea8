/*
 * Keeps the ownership, parent-child and reference lists consistent. Each object adds itself to its
 * owner's list on construction, SetParent moves it between children lists, and the destructor
 * frees everything below it and removes itself from its parent and owner. Free marks the object
 * destroying before anything else, so a second Free of it is ignored.
 */
#include "platform/ui/component.h"

#include <algorithm>

namespace platform::ui {

namespace {

void Erase(std::vector<Component *> &list, Component *item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

void RefBase::Attach(Component *target) {
  // The same target is a no-op, so no duplicate entry is pushed onto the target's list.
  if (m_Target == target) return;
  if (m_Target != nullptr) {
    auto &refs = m_Target->m_Refs;
    refs.erase(std::find(refs.begin(), refs.end(), this));
  }
  m_Target = target;
  if (m_Target != nullptr) m_Target->m_Refs.push_back(this);
}

Component::Component(Component *owner) : m_Owner(owner) {
  if (m_Owner != nullptr) m_Owner->m_Components.push_back(this);
}

Component::~Component() {
  m_Destroying = true;
  ClearRefs();
  // Each freed object takes itself out of these lists.
  while (!m_Children.empty()) Free(m_Children.back());
  while (!m_Components.empty()) Free(m_Components.back());
  if (m_Parent != nullptr) {
    Erase(m_Parent->m_Children, this);
    m_Parent->ChildrenChanged();
  }
  if (m_Owner != nullptr) Erase(m_Owner->m_Components, this);
}

void Component::ClearRefs() {
  for (RefBase *ref : m_Refs) ref->m_Target = nullptr;
  m_Refs.clear();
}

void Component::SetParent(Component *parent) {
  if (parent == m_Parent) return;
  // Walks up from the new parent; finding this object means the move would make a cycle, so it is
  // refused and nothing changes.
  for (Component *up = parent; up != nullptr; up = up->m_Parent)
    if (up == this) return;
  Component *old = m_Parent;
  if (old != nullptr) Erase(old->m_Children, this);
  m_Parent = parent;
  if (parent != nullptr) parent->m_Children.push_back(this);
  if (old != nullptr) old->ChildrenChanged();
  if (parent != nullptr) parent->ChildrenChanged();
  ParentChanged();
}

void Component::BringToFront() {
  if (m_Parent == nullptr) return;
  Erase(m_Parent->m_Children, this);
  m_Parent->m_Children.push_back(this);
  m_Parent->ChildrenChanged();
}

void Free(Component *component) {
  if (component == nullptr || component->m_Destroying) return;
  // Set before BeforeDestruction runs, so a Free of this object from inside it returns at once.
  component->m_Destroying = true;
  component->ClearRefs();
  component->BeforeDestruction();
  delete component;
}

}  // namespace platform::ui
