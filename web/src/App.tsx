// The main frame: fills the window in the theme's colours; the views arrive
// beside the sidebar.
export function App() {
  return (
    <div className="flex h-full w-full overflow-hidden bg-background text-foreground">
      <aside className="flex w-(--sidebar-width-open) shrink-0 flex-col bg-sidebar text-sidebar-foreground">
        <div className="px-4 pt-12">
          <h1 className="text-[1.125rem] font-semibold tracking-tight">Mivra</h1>
        </div>
      </aside>
      <main className="min-w-0 flex-1" />
    </div>
  );
}
