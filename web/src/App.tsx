// The main frame: fills the window in the theme's colours, with the window's
// drag strip along the top edge under the transparent title bar.
export function App() {
  return (
    <div className="relative flex h-full w-full overflow-hidden bg-background text-foreground">
      <div className="absolute inset-x-0 top-0 z-50 h-7" aria-hidden="true" />
      <aside className="flex w-(--sidebar-width-open) shrink-0 flex-col bg-sidebar text-sidebar-foreground">
        <div className="px-4 pt-12">
          <h1 className="text-[1.125rem] font-semibold tracking-tight">Mivra</h1>
        </div>
      </aside>
      <main className="min-w-0 flex-1" />
    </div>
  );
}
