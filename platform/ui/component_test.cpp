#include "platform/ui/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::ui {
namespace {

// Records its destruction and what BeforeDestruction saw.
class Probe : public Component {
 public:
  Probe(Component *owner, std::string tag, std::vector<std::string> *log) : Component(owner), m_Tag(std::move(tag)), m_Log(log) {}
  ~Probe() override { m_Log->push_back("~" + m_Tag); }

 protected:
  void BeforeDestruction() override { m_Log->push_back("before " + m_Tag); }

 private:
  std::string m_Tag;
  std::vector<std::string> *m_Log;
};

TEST(Component, FreeingAnObjectFreesItsChildrenAndOwnedObjectsAndClearsReferences) {
  std::vector<std::string> log;
  auto *root = new Probe(nullptr, "root", &log);
  auto *owned = new Probe(root, "owned", &log);         // owned, no parent
  auto *child = new Probe(nullptr, "child", &log);      // parent only
  auto *both = new Probe(root, "both", &log);           // owned and a child
  child->SetParent(root);
  both->SetParent(root);
  auto *grandchild = new Probe(child, "grandchild", &log);
  grandchild->SetParent(child);
  Ref<Probe> refs[] = {root, owned, child, both, grandchild};
  Ref<Probe> copy = refs[3];

  Free(root);
  for (const Ref<Probe> &ref : refs) EXPECT_FALSE(ref);
  EXPECT_FALSE(copy);
  // Every object ran its BeforeDestruction once, while whole, and was destroyed once; a
  // parent frees its children (front first) before the objects it only owns.
  const std::vector<std::string> expected = {"before root",  "~root",       "before both",       "~both",
                                             "before child", "~child",      "before grandchild", "~grandchild",
                                             "before owned", "~owned"};
  EXPECT_EQ(log, expected);
}

TEST(Component, AFreedObjectLeavesItsParentAndOwnerAndReparentingRefusesACycle) {
  std::vector<std::string> log;
  Probe root(nullptr, "root", &log);
  auto *a = new Probe(&root, "a", &log);
  auto *b = new Probe(&root, "b", &log);
  a->SetParent(&root);
  b->SetParent(a);
  a->SetParent(b);  // b is below a: refused
  EXPECT_EQ(a->GetParent(), &root);

  b->SetParent(&root);
  b->BringToFront();
  a->BringToFront();
  EXPECT_EQ(root.GetChildren(), (std::vector<Component *>{b, a}));
  Free(b);
  EXPECT_EQ(root.GetChildren(), (std::vector<Component *>{a}));
  EXPECT_EQ(root.GetComponents(), (std::vector<Component *>{a}));
}

TEST(Component, FreeIgnoresNullAndAnObjectAlreadyBeingFreed) {
  std::vector<std::string> log;
  Free(nullptr);
  // An object whose BeforeDestruction frees it again is destroyed once.
  class SelfFreeing : public Probe {
   public:
    using Probe::Probe;

   protected:
    void BeforeDestruction() override { Free(this); }
  };
  Free(new SelfFreeing(nullptr, "self", &log));
  EXPECT_EQ(log, std::vector<std::string>{"~self"});
}

}  // namespace
}  // namespace platform::ui
