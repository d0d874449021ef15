#include <RuntimeSystem_v2/QVBooleanProperty.h>

#include <gtest/gtest.h>

TEST(Smoke, Builds) {
    auto p = QVBooleanProperty::initWithIdentifierTruthStorageDefaultValue("b", QVRuntimePropertyTruthServer,
                                                                          QVRuntimePropertyStorageTransient, true);
    EXPECT_TRUE(p->value());
}
