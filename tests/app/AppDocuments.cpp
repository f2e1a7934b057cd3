#include "tests/app/AppDocuments.h"

#include "tests/app/AppServer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace apptest {

namespace {

std::string pagesProgram(int pages, bool heavy)
{
    std::string ps = "%!PS\n/Helvetica findfont 48 scalefont setfont\n";
    for (int p = 1; p <= pages; ++p) {
        ps += "<< /PageSize [595 842] >> setpagedevice\n";
        ps += "0.9 0.2 0.1 setrgbcolor 60 500 200 200 rectfill\n";
        ps += "0.1 0.3 0.8 setrgbcolor 300 200 220 160 rectfill\n";
        ps += "0.5 setgray 80 120 moveto (Page " + std::to_string(p) + ") show\n";
        if (heavy)
            ps += "0 1 399 { /i exch def 0 1 299 { /j exch def i 400 div j 300 div 0.5 setrgbcolor "
                  "j 2 mul i 2 mul 1.5 1.5 rectfill } for } for\n";
        ps += "showpage\n";
    }
    return ps;
}

bool runGhostscript(const std::string& device, const std::string& out, const std::string& program,
                    const std::vector<std::string>& extra = {})
{
    const std::string source = out + ".ps";
    std::ofstream(source) << program;
    std::vector<std::string> argv = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device,
                                     "-sOutputFile=" + out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(source);
    const Result r = run(argv);
    unlink(source.c_str());
    return r.status == 0;
}

} // namespace

mosaictest::Page pwgPage(const char* media, const char* type, int copies)
{
    mosaictest::Page page;
    memset(&page.header, 0, sizeof page.header);
    cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG(media), type, 600, 600, "one-sided", "normal");
    page.header.NumCopies = (unsigned)copies;
    return page;
}

void writePwgRaster(const std::string& path, const std::vector<mosaictest::Page>& pages)
{
    mosaictest::writeRaster(path, pages, -1, CUPS_RASTER_WRITE_PWG);
}

bool makePdf(const std::string& path, int pages, bool heavy)
{
    return runGhostscript("pdfwrite", path, pagesProgram(pages, heavy));
}

bool makeCornerMarkPdf(const std::string& path, CornerPage page)
{
    const bool landscape = page == CornerPage::Landscape;
    const std::string mark = std::string("0 ") + (landscape ? "445" : "692") + " 150 150";
    if (page != CornerPage::NoMediaBox)
        return runGhostscript("pdfwrite", path,
                              std::string("%!PS\n<< /PageSize ") + (landscape ? "[842 595]" : "[595 842]") +
                                  " >> setpagedevice\n0 setgray " + mark + " rectfill\nshowpage\n");
    const std::string content = "0 g " + mark + " re f";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    std::string pdf = "%PDF-1.4\n";
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
        char entry[32];
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t start = pdf.size();
    pdf += xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(start) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    return (bool)out.flush();
}

bool makeJpeg(const std::string& path)
{
    return runGhostscript("jpeggray", path, pagesProgram(1, false), {"-r30"});
}

} // namespace apptest
