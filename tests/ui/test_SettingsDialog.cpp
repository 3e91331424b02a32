// The settings dialog of the menu: it shows what is stored, keeps a proxy
// password for the process only, refuses a proxy address it cannot read,
// and what it stores reaches the next job and the clipboard watch.
#include "MainFixture.h"

#include "app/ui/SettingsDialog.h"
#include "cli/E2eSupport.h"
#include "platform/FileUtil.h"
#include "platform/Profile.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QTimer>


namespace {

// Runs `fn` on the settings dialog once it is up.
void WhenSettingsUp(std::function<void(TfrmSettings&)> fn, int triesLeft = 200) {
  QTimer::singleShot(10, [fn, triesLeft] {
    if (auto* d = qobject_cast<TfrmSettings*>(QApplication::activeModalWidget()))
      fn(*d);
    else if (triesLeft > 0)
      WhenSettingsUp(fn, triesLeft - 1);
    else
      ADD_FAILURE() << "the settings dialog did not come up";
  });
}

}  // namespace

TEST_F(MainWindowTest, SettingsFromTheMenuAreStoredInASectionOfTheirOwn) {
  TfrmMain& f = Open();
  EXPECT_EQ(f.miSettings->text().toStdString(), "Se&ttings...");
  EXPECT_TRUE(f.suiPopupMenu1->actions().contains(f.miSettings));
  f.eOutputFolder->setText(QString::fromStdString(Dir()));
  const std::string other = Dir() + "/other";
  plat::ForceDirectories(other);

  WhenSettingsUp([&](TfrmSettings& d) {
    // What is in force now, with the defaults of a new settings file.
    EXPECT_EQ(d.eOutputFolder->text().toStdString(), Dir());
    EXPECT_EQ(d.seConnections->value(), 4);
    EXPECT_EQ(d.seRetries->value(), 3);
    EXPECT_EQ(d.seTimeout->value(), 60);
    EXPECT_EQ(d.seConnectTimeout->value(), 30);
    EXPECT_EQ(d.seLimitRate->text().toStdString(), "No limit");
    EXPECT_TRUE(d.cbWatchClipboard->isChecked());
    EXPECT_TRUE(d.cbKeepDownload->isChecked());
    EXPECT_TRUE(d.eProxy->text().isEmpty());
    d.eOutputFolder->setText(QString::fromStdString(other));
    d.eProxy->setText("http://dave:s3cret@proxy.test:3128");
    d.eNoProxy->setText("localhost, .lan");
    d.seLimitRate->setValue(250);
    d.seConnections->setValue(6);
    d.seRetries->setValue(5);
    d.seTimeout->setValue(0);
    d.cbWatchClipboard->setChecked(false);
    d.cbKeepDownload->setChecked(false);
    d.bOK->click();
  });
  f.miSettings->trigger();

  EXPECT_EQ(f.eOutputFolder->text().toStdString(), other);
  EXPECT_EQ(f.FOutputDir, other);
  const std::string file = e2e::ReadFile(Ini());
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;  // never on disk
  const TJobSettings stored = LoadJobSettings(Ini());
  EXPECT_EQ(stored.Proxy, "http://dave@proxy.test:3128");
  EXPECT_EQ(stored.NoProxy, "localhost, .lan");
  EXPECT_EQ(stored.LimitRate, 250 * 1024);
  EXPECT_EQ(stored.Connections, 6);
  EXPECT_EQ(stored.Retries, 5);
  EXPECT_EQ(stored.TimeoutS, 0u);
  EXPECT_FALSE(stored.WatchClipboard);
  EXPECT_FALSE(stored.KeepDownload);
  EXPECT_EQ(f.FProxyPassword, "s3cret");

  // The next job goes with them, the password given back to the proxy.
  f.eUrl->setText("http://www.youtube.com/watch?v=abc");
  f.bStart->click();
  ASSERT_EQ(log_.Shows, 1);
  EXPECT_EQ(log_.Net.Proxy.Proxy.value_or("<none>"), "http://dave:s3cret@proxy.test:3128");
  EXPECT_EQ(log_.Net.Proxy.NoProxy.value_or("<none>"), "localhost, .lan");
  EXPECT_EQ(log_.Net.RateLimit, 250 * 1024);
  EXPECT_EQ(log_.Net.Retries, 5);
  EXPECT_EQ(log_.Net.IdleTimeoutMs, 0u);
  EXPECT_FALSE(log_.KeepDownload);

  // The clipboard is no longer watched; the chain still gets every change.
  f.eUrl->setText("kept");
  desk_.CopyText("http://www.youtube.com/watch?v=copied");
  EXPECT_EQ(f.eUrl->text().toStdString(), "kept");

  // A new window reads them back; the password is gone with the process.
  CloseForm();
  TfrmMain& again = Open();
  EXPECT_FALSE(again.FJobSettings.WatchClipboard);
  EXPECT_EQ(again.FJobSettings.Proxy, "http://dave@proxy.test:3128");
  EXPECT_TRUE(again.FProxyPassword.empty());
  EXPECT_EQ(plat::TIniFile(Ini()).ReadString("Options", "OutputDirectory", ""), other);
}

TEST_F(MainWindowTest, SettingsRefuseAProxyTheyCannotReadAndCancelKeepsEverything) {
  TfrmMain& f = Open();
  const TJobSettings before = f.FJobSettings;
  WhenSettingsUp([&](TfrmSettings& d) {
    d.eProxy->setText("gopher://proxy.test:70");
    desk_.ExpectBox("Proxy: unsupported proxy scheme \"gopher\" (http, socks4, socks4a or socks5)", plat::IDOK);
    d.bOK->click();
    EXPECT_TRUE(d.isVisible());  // stays open for a correction
    d.seRetries->setValue(0);
    d.bCancel->click();
  });
  f.miSettings->trigger();
  EXPECT_EQ(f.FJobSettings, before);
  EXPECT_FALSE(plat::FileExists(Ini()));  // nothing written
  EXPECT_EQ(desk_.Boxes.size(), 1u);
}

TEST_F(MainWindowTest, EverySettingsFieldHasANameForScreenReadersAndAMnemonic) {
  TfrmSettings d(nullptr);
  int fields = 0;
  for (QWidget* w : d.findChildren<QWidget*>()) {
    if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w) && !qobject_cast<QAbstractButton*>(w))
      continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
    ++fields;
    const auto* button = qobject_cast<QAbstractButton*>(w);
    EXPECT_FALSE(w->accessibleName().isEmpty() && (!button || button->text().isEmpty()))
        << w->objectName().toStdString();
  }
  EXPECT_EQ(fields, 14);
  int buddies = 0;
  for (QLabel* l : d.findChildren<QLabel*>())
    if (l->buddy()) {
      ++buddies;
      EXPECT_TRUE(l->text().contains('&')) << l->text().toStdString();
    }
  EXPECT_EQ(buddies, 9);
  EXPECT_EQ(d.eProxyPassword->echoMode(), QLineEdit::Password);
}
