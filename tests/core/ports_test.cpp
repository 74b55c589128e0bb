// The list of serial ports, on a /dev and a /sys/class/tty the test builds
// as the kernel lays them out.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "json_out.h"
#include "json_schema.h"
#include "ports.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// A small machine: dev and sys/class/tty under a fresh directory, the
// devices they lead to under sys/devices.
struct Machine {
    std::string root = TempDir();
    std::string dev = root + "/dev";
    std::string tty = root + "/sys/class/tty";

    Machine()
    {
        fs::create_directories(dev + "/serial/by-id");
        fs::create_directories(tty);
    }

    // Device: a device directory under sys/devices, with the links sysfs
    // gives it to its bus and, where one is bound, its driver.
    std::string Device(const std::string &path, const std::string &bus, const std::string &driver)
    {
        std::string dir = root + "/sys/devices/" + path;
        fs::create_directories(dir);
        fs::create_directory_symlink(root + "/sys/bus/" + bus, dir + "/subsystem");
        if (!driver.empty())
            fs::create_directory_symlink(root + "/sys/bus/" + bus + "/drivers/" + driver,
                                         dir + "/driver");
        return dir;
    }

    // Tty: the class entry of name, leading to device (none for a virtual
    // terminal), with the UART type a serial-core port reports; and its
    // file under dev.
    void Tty(const std::string &name, const std::string &device, const std::string &type = "")
    {
        fs::create_directories(tty + "/" + name);
        if (!device.empty())
            fs::create_directory_symlink(device, tty + "/" + name + "/device");
        if (!type.empty())
            WriteFile(tty + "/" + name + "/type", type + "\n");
        WriteFile(dev + "/" + name, "");
    }

    // FtdiAdapter: ttyUSB0, a USB adapter of the ftdi_sio driver, with the
    // stable name byId under serial/by-id; returns that name's path.
    std::string FtdiAdapter(const std::string &byId)
    {
        Tty("ttyUSB0", Device("pci0/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio"));
        std::string path = dev + "/serial/by-id/" + byId;
        fs::create_symlink("../../ttyUSB0", path);
        return path;
    }

    // Hold: name's device file opened and locked, as another program
    // holds a port; the descriptor to close when it lets go.
    int Hold(const std::string &name)
    {
        int held = open((dev + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(flock(held, LOCK_EX), 0);
        return held;
    }
};

std::string Listed(const Machine &machine)
{
    return StdoutOf([&] { ListSerialPorts(machine.dev.c_str(), machine.tty.c_str()); });
}

TEST(SerialPorts, RealPortsWithTheirStableNameDriverAndLock)
{
    Machine m;
    // A USB adapter, its stable name under by-id.
    const std::string byId = m.FtdiAdapter("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // A modem-class adapter that another program holds.
    m.Tty("ttyACM0", m.Device("pci0/usb1/1-2/1-2:1.0", "usb", "cdc_acm"));
    // A built-in UART as serial-core shows it: the port and its controller
    // on the serial-base bus, under the device of the pnp driver.
    m.Device("pnp0/00:01", "pnp", "serial");
    m.Device("pnp0/00:01/00:01:0", "serial-base", "ctrl");
    m.Tty("ttyS0", m.Device("pnp0/00:01/00:01:0/00:01:0.0", "serial-base", "port"), "4");
    // A ttyS the 8250 driver made without a UART behind it.
    m.Device("platform/serial8250", "platform", "serial8250");
    m.Device("platform/serial8250/serial8250:0", "serial-base", "ctrl");
    m.Tty("ttyS1", m.Device("platform/serial8250/serial8250:0/serial8250:0.1", "serial-base", "port"),
          "0");
    // A virtual console, and a port whose device file is gone.
    m.Tty("tty1", "");
    m.Tty("ttyUSB1", m.Device("pci0/usb1/1-3/1-3:1.0/ttyUSB1", "usb-serial", "pl2303"));
    fs::remove(m.dev + "/ttyUSB1");

    int held = m.Hold("ttyACM0");
    std::string listed = Listed(m);
    close(held);

    EXPECT_EQ(listed, m.dev + "/ttyACM0  driver cdc_acm  in use\n" +
                          m.dev + "/ttyS0  driver serial\n" +
                          m.dev + "/ttyUSB0  " + byId + "  driver ftdi_sio\n");
    EXPECT_EQ(Listed(m), m.dev + "/ttyACM0  driver cdc_acm\n" +
                             m.dev + "/ttyS0  driver serial\n" +
                             m.dev + "/ttyUSB0  " + byId + "  driver ftdi_sio\n")
        << "the lock is gone with its holder";
}

TEST(SerialPorts, InTheOrderOfTheirNumbersAndWithoutADriverWhereNoneIsBound)
{
    Machine m;
    for (const char *name : {"ttyUSB10", "ttyUSB2"})
        m.Tty(name, m.Device(std::string("usb/") + name, "usb-serial", ""));
    EXPECT_EQ(Listed(m), m.dev + "/ttyUSB2\n" + m.dev + "/ttyUSB10\n");
}

// Names from /dev and sysfs are shown escaped, as names from the line are.
TEST(SerialPorts, OddNamesAreShownEscaped)
{
    Machine m;
    m.Tty("ttyUSB\x1b[2J", m.Device("usb/odd", "usb-serial", "drv\x07\xff"));
    fs::create_symlink("../../ttyUSB\x1b[2J", m.dev + "/serial/by-id/usb-\x1b]0;x\x07");
    EXPECT_EQ(Listed(m), m.dev + "/ttyUSB\\x1b[2J  " + m.dev +
                             "/serial/by-id/usb-\\x1b]0;x\\x07  driver drv\\x07\\xff\n");
}

TEST(SerialPorts, NoneFoundIsSaid)
{
    Machine m;
    m.Tty("tty1", "");
    EXPECT_EQ(Listed(m), "No serial ports found.\n");
    Machine bare;
    fs::remove_all(bare.root + "/sys");
    EXPECT_EQ(Listed(bare), "No serial ports found.\n");
}

// --list --json: the same ports as one document of its format, null where
// a port has no stable name or driver, a name that is UTF-8 as it is
// (a control byte as a JSON escape, never raw).
TEST(SerialPorts, AsJsonEachFieldWithItsValue)
{
    Machine m;
    m.FtdiAdapter("usb-\x1b[2J-port0");
    m.Tty("ttyACM0", m.Device("pci0/usb1/1-2/1-2:1.0", "usb", ""));
    int held = m.Hold("ttyACM0");
    Json_Ask("quorvane");
    std::string listed = StdoutOf([&] { ListSerialPortsJson(m.dev.c_str(), m.tty.c_str()); });
    close(held);

    nlohmann::json expected = {
        {"format", "quorvane.list/1"},
        {"ports",
         {{{"path", m.dev + "/ttyACM0"}, {"by_id", nullptr}, {"driver", nullptr}, {"in_use", true}},
          {{"path", m.dev + "/ttyUSB0"},
           {"by_id", m.dev + "/serial/by-id/usb-\x1b[2J-port0"},
           {"driver", "ftdi_sio"},
           {"in_use", false}}}}};
    EXPECT_EQ(nlohmann::json::parse(listed), expected);
    EXPECT_EQ(listed.find('\x1b'), std::string::npos);
    EXPECT_EQ(SchemaMismatch(listed), "");

    Machine bare;
    std::string none = StdoutOf([&] { ListSerialPortsJson(bare.dev.c_str(), bare.tty.c_str()); });
    EXPECT_EQ(nlohmann::json::parse(none),
              (nlohmann::json{{"format", "quorvane.list/1"}, {"ports", nlohmann::json::array()}}));
    EXPECT_EQ(SchemaMismatch(none), "");
}

} // namespace
