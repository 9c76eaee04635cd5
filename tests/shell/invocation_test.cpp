/*
 * Checks that a Responder answers its call at most once and that every path ends in exactly one
 * answer. The first resolve or reject is delivered and later ones are dropped. An unanswered
 * responder that is destroyed or overwritten sends an internal rejection, and a move hands the
 * call over without answering. deliver_invocation rejects with a not-found message when the
 * handler returns false. AnswerCapture records the delivered answer, and count() shows how many
 * arrived.
 */
#include "platform/invocation.h"

#include <gtest/gtest.h>

#include "shell_test_support.h"

namespace vellorin::platform {
namespace {

using shell::testing::AnswerCapture;

TEST(Responder, DeliversTheFirstAnswerOnly) {
  AnswerCapture capture;
  Responder responder = capture.responder();
  EXPECT_FALSE(responder.answered());
  responder.reject("first");
  EXPECT_TRUE(responder.answered());
  // Both later calls are dropped, so the count stays 1 and the body is still the first rejection.
  responder.resolve(nlohmann::ordered_json(1));
  responder.reject("third");
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_FALSE(capture.wait().ok);
  EXPECT_EQ(capture.wait().body, "first");
}

TEST(Responder, UnansweredResponderRejectsWhenDropped) {
  AnswerCapture capture;
  { Responder responder = capture.responder(); }
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_FALSE(capture.wait().ok);
  EXPECT_EQ(capture.wait().body, "internal: the command ended without answering");
}

TEST(Responder, MovingHandsTheCallOverWithoutAnswering) {
  AnswerCapture capture;
  Responder moved = [&] {
    Responder original = capture.responder();
    // The moved-from original is destroyed when the lambda returns; the count of 0 below shows
    // that destroying it sends nothing.
    return Responder(std::move(original));
  }();
  EXPECT_EQ(capture.count(), 0u);
  moved.resolve(nlohmann::ordered_json::array({1, "x"}));
  EXPECT_TRUE(capture.wait().ok);
  EXPECT_EQ(capture.wait().body, R"([1,"x"])");
  EXPECT_EQ(capture.count(), 1u);
}

TEST(Responder, OverwrittenUnansweredResponderRejects) {
  AnswerCapture first;
  AnswerCapture second;
  Responder responder = first.responder();
  responder = second.responder();
  EXPECT_EQ(first.count(), 1u);
  EXPECT_EQ(first.wait().body, "internal: the command ended without answering");
  EXPECT_EQ(second.count(), 0u);
  responder.reject("done");
  EXPECT_EQ(second.wait().body, "done");
}

TEST(DeliverInvocation, UnhandledCommandIsNotFound) {
  AnswerCapture capture;
  deliver_invocation(Invocation{"nope", nlohmann::json::object(), {}, capture.responder()},
                     [](Invocation&) { return false; });
  EXPECT_EQ(capture.wait().body, "Command nope not found");
  EXPECT_EQ(capture.count(), 1u);
}

}  // namespace
}  // namespace vellorin::platform
